#pragma once
// A fake driver for unit tests of the layers above the driver interface. It
// writes every call into a shared script's log and answers statements from
// the script's queue of replies (a result, a row count or an error).
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DbConnection.h"
#include "Driver.h"

namespace testsupport {

// A result given as text cells; std::nullopt is NULL.
using FakeRow = std::vector<std::optional<std::string>>;
std::unique_ptr<db::Result> makeResult(std::vector<db::Column> columns, std::vector<FakeRow> rows);

struct DriverScript {
  struct Reply {
    std::vector<db::Column> columns;
    std::vector<FakeRow> rows;
    bool hasResult = false;
    int64_t rowsAffected = 0;
    std::optional<db::EDriverError> error;
  };

  // "open <kind> host=.. port=.. db=.. user=.. cs=..", "execute <sql> [v1|v2]",
  // "direct <sql>", "begin", "commit", "rollback", "timeout <n>", "close".
  std::vector<std::string> log;
  std::deque<Reply> replies;  // taken by execute; empty queue: 0 rows affected
  std::string placeholderStyle = "$";  // "$" gives $1, $2 ...; "?" gives ?
  std::string dbmsName = "Microsoft SQL Server";  // what the driver names its server
  std::optional<db::EDriverError> openError;
  std::vector<db::ConnectionSettings> opened;

  void result(std::vector<db::Column> columns, std::vector<FakeRow> rows);
  void affected(int64_t n);
  void fail(db::EDriverError e);
  // The log lines that begin with prefix.
  std::vector<std::string> calls(const std::string& prefix) const;
};

// A driver value as the log shows it: null, 'text', 12, 1.5, dt:45000.5, bytes:3, true.
std::string describeValue(const db::Value& v);

std::unique_ptr<db::Driver> makeRecordingDriver(const std::string& kind, std::shared_ptr<DriverScript> script);

// Every connection opened while this lives gets a recording driver on the script.
class ScopedRecordingDrivers {
public:
  explicit ScopedRecordingDrivers(std::shared_ptr<DriverScript> script);
  ~ScopedRecordingDrivers();
  ScopedRecordingDrivers(const ScopedRecordingDrivers&) = delete;
  ScopedRecordingDrivers& operator=(const ScopedRecordingDrivers&) = delete;

private:
  TDriverFactory previous_;
};

}  // namespace testsupport
