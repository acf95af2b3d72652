/*
 * Fakes the driver layer for tests. RecordingDriver appends one text line to the shared
 * DriverScript's log for each call. On run it takes the script's front reply and either throws its
 * error, wraps its rows in a FakeResult or returns its row count. The result, affected and fail
 * calls queue replies in the order that statements will use them. ScopedRecordingDrivers puts in a
 * driver factory that builds recording drivers on one script and restores the previous factory
 * when it ends, so every driver made meanwhile shares one log and one queue.
 */
#include "RecordingDriver.h"

#include <sstream>

namespace testsupport {

namespace {

// Every access goes through at(), so a row or column out of range throws std::out_of_range.
class FakeResult : public db::Result {
public:
  FakeResult(std::vector<db::Column> c, std::vector<FakeRow> r) : columns_(std::move(c)), rows_(std::move(r)) {}
  int rowCount() const override { return static_cast<int>(rows_.size()); }
  int columnCount() const override { return static_cast<int>(columns_.size()); }
  const db::Column& column(int col) const override { return columns_.at(col); }
  bool isNull(int row, int col) const override { return !rows_.at(row).at(col).has_value(); }
  std::string_view value(int row, int col) const override {
    const auto& cell = rows_.at(row).at(col);
    // A NULL cell gives an empty view. The view points into the stored string and stays valid only
    // while the result lives.
    return cell ? std::string_view(*cell) : std::string_view();
  }
  size_t memoryUsage() const override { return 0; }

private:
  std::vector<db::Column> columns_;
  std::vector<FakeRow> rows_;
};

class RecordingDriver : public db::Driver {
public:
  RecordingDriver(std::string kind, std::shared_ptr<DriverScript> s) : kind_(std::move(kind)), s_(std::move(s)) {}
  std::string kind() const override { return kind_; }

  // The log line and the settings are recorded before openError is checked, so a failed open still
  // appears in both, and open_ stays false.
  void open(const db::ConnectionSettings& cs) override {
    std::ostringstream o;
    o << "open " << kind_ << " host=" << cs.host << " port=" << cs.port << " db=" << cs.database
      << " user=" << cs.user;
    if (!cs.connectionString.empty()) o << " cs=" << cs.connectionString;
    // The timeout is logged only when it is nonzero, and the connection string only when it is
    // nonempty.
    if (cs.connectTimeout) o << " timeout=" << cs.connectTimeout;
    s_->log.push_back(o.str());
    s_->opened.push_back(cs);
    if (s_->openError) throw *s_->openError;
    open_ = true;
  }
  void close() override {
    // Only an open driver logs "close", so a second close or a close after a failed open adds
    // nothing.
    if (open_) s_->log.push_back("close");
    open_ = false;
  }
  bool connected() const override { return open_; }
  std::string placeholder(int index) const override {
    // Any style other than "?" numbers its placeholders, with index used as given.
    return s_->placeholderStyle == "?" ? "?" : "$" + std::to_string(index);
  }

  // Parameters are joined with "|". A text 'a' and the integer 2 log as "execute <sql> ['a'|2]".
  db::ExecResult run(const std::string& sql, const std::vector<db::Value>& params) override {
    std::string line = "execute " + sql;
    if (!params.empty()) {
      line += " [";
      for (size_t i = 0; i < params.size(); ++i) line += (i ? "|" : "") + describeValue(params[i]);
      line += "]";
    }
    s_->log.push_back(line);
    db::ExecResult r;
    // With no reply queued, a statement reports 0 rows and no result.
    if (s_->replies.empty()) {
      r.rowsAffected = 0;
      return r;
    }
    DriverScript::Reply reply = std::move(s_->replies.front());
    s_->replies.pop_front();
    // An error reply is taken off the queue even though it is thrown.
    if (reply.error) throw *reply.error;
    // A reply with a result ignores its rowsAffected.
    if (reply.hasResult) r.result = makeResult(std::move(reply.columns), std::move(reply.rows));
    else r.rowsAffected = reply.rowsAffected;
    return r;
  }
  // Direct statements are only logged and take no reply from the queue.
  void runDirect(const std::string& sql) override { s_->log.push_back("direct " + sql); }

  // The transaction calls only set or clear one flag, so a nested begin is not detected.
  void runBegin() override { s_->log.push_back("begin"); inTx_ = true; }
  void runCommit() override { s_->log.push_back("commit"); inTx_ = false; }
  void runRollback() override { s_->log.push_back("rollback"); inTx_ = false; }
  bool inTransaction() const override { return inTx_; }
  int setQueryTimeout(int seconds) override {
    s_->log.push_back("timeout " + std::to_string(seconds));
    timeout_ = seconds;
    return seconds;
  }
  int queryTimeout() const override { return timeout_; }
  std::string serverVersion() override { return "1.0"; }
  // The name is read from the script at each call, so a test can change it between calls.
  std::string dbmsName() override { return s_->dbmsName; }

protected:
  void lookBeforeSending() override {}

private:
  std::string kind_;
  std::shared_ptr<DriverScript> s_;
  bool open_ = false;
  bool inTx_ = false;
  int timeout_ = 0;
};

}  // namespace

std::unique_ptr<db::Result> makeResult(std::vector<db::Column> columns, std::vector<FakeRow> rows) {
  return std::make_unique<FakeResult>(std::move(columns), std::move(rows));
}

void DriverScript::result(std::vector<db::Column> columns, std::vector<FakeRow> rows) {
  Reply r;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  r.hasResult = true;
  replies.push_back(std::move(r));
}

void DriverScript::affected(int64_t n) {
  Reply r;
  r.rowsAffected = n;
  replies.push_back(std::move(r));
}

void DriverScript::fail(db::EDriverError e) {
  Reply r;
  r.error = std::move(e);
  replies.push_back(std::move(r));
}

// Lines are compared from their start, and an empty prefix returns the whole log.
std::vector<std::string> DriverScript::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& l : log)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

// Text is quoted without escaping, bytes show only their count, and a Boolean is read from the
// integer field. Floats use the stream's default precision of six significant digits.
std::string describeValue(const db::Value& v) {
  using K = db::Value::Kind;
  std::ostringstream o;
  switch (v.kind) {
    case K::Null: return "null";
    case K::Text: return "'" + v.data() + "'";
    case K::Integer: return std::to_string(v.integer);
    case K::Float: o << v.number; return o.str();
    case K::DateTime: o << "dt:" << v.dateTime; return o.str();
    case K::Bytes: return "bytes:" + std::to_string(v.data().size());
    case K::Boolean: return v.integer ? "true" : "false";
  }
  // Reached only for a kind outside the switch.
  return "?";
}

std::unique_ptr<db::Driver> makeRecordingDriver(const std::string& kind, std::shared_ptr<DriverScript> script) {
  return std::make_unique<RecordingDriver>(kind, std::move(script));
}

// The lambda holds its own shared_ptr to the script, which keeps the script alive as long as the
// factory. Whatever SetDriverFactory returns is kept in previous_ for the destructor.
ScopedRecordingDrivers::ScopedRecordingDrivers(std::shared_ptr<DriverScript> script) {
  previous_ = TCustomConnection::SetDriverFactory(
      [script](const std::string& kind) { return makeRecordingDriver(kind, script); });
}

ScopedRecordingDrivers::~ScopedRecordingDrivers() { TCustomConnection::SetDriverFactory(std::move(previous_)); }

}  // namespace testsupport
