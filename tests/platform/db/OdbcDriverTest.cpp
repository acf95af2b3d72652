#include "OdbcDriver.h"

#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "TestSupport.h"

using db::ConnectionSettings;
using db::EDriverError;
using db::FieldType;
using db::Value;

// ---------------------------------------------------------------------------
// Without a data source

TEST(OdbcText, MessageLosesDriverTags) {
  struct Case { const char* diag; const char* text; } cases[] = {
      {"[unixODBC][Microsoft][ODBC Driver 17 for SQL Server][SQL Server]Login failed for user 'x'.",
       "Login failed for user 'x'."},
      {"[MySQL][ODBC 8.0(w) Driver][mysqld-8.0.30]Table 'a.b' doesn't exist", "Table 'a.b' doesn't exist"},
      {"[ma-3.1.15][10.11.19-MariaDB]Server has gone away", "Server has gone away"},
      {"[unixODBC][Driver Manager]Data source name not found", "Data source name not found"},
      {"[unixODBC]ERROR: syntax error at or near \"selec\";\nError while executing the query",
       "syntax error at or near \"selec\""},
      {"FATAL: terminating connection due to administrator command;\nThe connection has been lost",
       "terminating connection due to administrator command"},
      {"  plain text  ", "plain text"},
      {"[unclosed tag text", "[unclosed tag text"},
      {"a [tag] inside stays", "a [tag] inside stays"},
      {"[only][tags]", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(db::odbcMessageText(c.diag), c.text) << c.diag;
}

TEST(OdbcText, LostConnectionSigns) {
  struct Case { const char* state; int native; const char* msg; bool lost; } cases[] = {
      {"08S01", 0, "Communication link failure", true},
      {"08003", 0, "Connection not open", true},
      {"57P01", 0, "terminating connection due to administrator command", true},
      {"HY000", 0, "server closed the connection unexpectedly", true},
      {"HY000", 0, "no connection to the server", true},
      {"HY000", 2006, "Server has gone away", true},
      {"HY000", 2013, "Lost connection to server during query", true},
      {"HY000", 1927, "Connection was killed", true},
      {"HY000", 4031, "The client was disconnected by the server because of inactivity", true},
      {"HY000", 5014, "Write error: Broken pipe (32)", true},
      {"42601", 0, "syntax error at or near \"selec\"", false},
      {"57014", 0, "canceling statement due to statement timeout", false},
      {"HYT00", 0, "Timeout expired", false},
      {"23505", 0, "duplicate key value violates unique constraint", false},
      {"", 0, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db::odbcConnectionLost(c.state, c.native, c.msg), c.lost) << c.state << " " << c.msg;
}

TEST(OdbcText, ConnectionStringFromSettings) {
  struct Case { const char* db; const char* user; const char* pwd; const char* cs; } cases[] = {
      {"sales", "ann", "pw", "DSN=sales;UID=ann;PWD=pw"},
      {"sales", "", "", "DSN=sales"},
      {"sales", "ann", "a;b", "DSN=sales;UID=ann;PWD={a;b}"},
      {"sales", "ann", "x}y{", "DSN=sales;UID=ann;PWD={x}}y{}"},
      {"my dsn", "ann", " pw", "DSN=my dsn;UID=ann;PWD={ pw}"},
  };
  for (const Case& c : cases) {
    ConnectionSettings s;
    s.database = c.db, s.user = c.user, s.password = c.pwd;
    EXPECT_EQ(db::odbcConnectionString(s), c.cs);
  }
  ConnectionSettings given;
  given.database = "ignored";
  given.connectionString = "DRIVER={FreeTDS};SERVER=h";
  EXPECT_EQ(db::odbcConnectionString(given), "DRIVER={FreeTDS};SERVER=h");
}

TEST(OdbcDriver, UnknownDataSourceIsAClearError) {
  auto d = db::createOdbcDriver();
  ConnectionSettings s;
  s.connectionString = "DSN=keldrun_no_such_source";
  try {
    d->open(s);
    FAIL() << "opened";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.Message, "Data source name not found and no default driver specified");
    EXPECT_EQ(e.SqlState, "IM002");
    EXPECT_FALSE(e.ConnectionLost);
  }
  EXPECT_FALSE(d->connected());
  EXPECT_THROW(d->execute("select 1", {}), EDriverError);
}

// ---------------------------------------------------------------------------
// Against both test servers through their data sources

namespace {

struct Typed {
  const char* column;
  const char* ddl;      // column type
  const char* literal;  // SQL literal of the sample row
  FieldType type;
  std::string text;     // the cell text of the sample
};

struct Dialect {
  const char* name;
  std::function<std::optional<std::string>()> dsn;
  const char* extra;  // appended to "DSN=..."
  std::vector<Typed> columns;
  const char* sleep5;
  const char* sessionId;
  const char* killFmt;  // "%s" takes the session id
  const char* syntaxState;
  const char* syntaxText;  // start of the message
};

const std::string kBytes("\0\xff" "A", 3);

const Dialect kPg{
    "postgresql",
    testsupport::odbcPgDsn,
    ";BoolsAsChar=0",  // booleans as SQL_BIT, not as "1"/"0" text
    {{"ci", "integer", "42", FieldType::ftInteger, "42"},
     {"cb", "bigint", "9007199254740993", FieldType::ftLargeint, "9007199254740993"},
     {"cn", "numeric(10,2)", "12.5", FieldType::ftFMTBcd, "12.50"},
     {"cf", "double precision", "1.5", FieldType::ftFloat, "1.5"},
     {"ct", "text", "'Grüße €'", FieldType::ftMemo, "Grüße €"},
     {"cv", "varchar(20)", "'it''s'", FieldType::ftString, "it's"},
     {"cd", "date", "'2024-05-06'", FieldType::ftDate, "2024-05-06"},
     {"cts", "timestamp", "'2024-05-06 07:08:09.5'", FieldType::ftDateTime, "2024-05-06 07:08:09.500000"},
     {"cbo", "boolean", "true", FieldType::ftBoolean, "t"},
     {"cby", "bytea", "'\\x00ff41'", FieldType::ftBlob, kBytes}},
    "select pg_sleep(5)",
    "select pg_backend_pid()",
    "select pg_terminate_backend(%s)",
    "42601",
    "syntax error at or near \"selec\"",
};

const Dialect kMy{
    "mariadb",
    testsupport::odbcMyDsn,
    "",
    {{"ci", "int", "42", FieldType::ftInteger, "42"},
     {"cb", "bigint", "9007199254740993", FieldType::ftLargeint, "9007199254740993"},
     {"cn", "decimal(10,2)", "12.5", FieldType::ftFMTBcd, "12.50"},
     {"cf", "double", "1.5", FieldType::ftFloat, "1.5"},
     {"ct", "text", "'Grüße €'", FieldType::ftMemo, "Grüße €"},
     {"cv", "varchar(20)", "'it''s'", FieldType::ftString, "it's"},
     {"cd", "date", "'2024-05-06'", FieldType::ftDate, "2024-05-06"},
     {"cts", "datetime(6)", "'2024-05-06 07:08:09.5'", FieldType::ftDateTime, "2024-05-06 07:08:09.500000"},
     // MariaDB's boolean is tinyint(1), and its driver says so.
     {"cbo", "boolean", "true", FieldType::ftSmallint, "1"},
     {"cby", "blob", "x'00ff41'", FieldType::ftBlob, kBytes}},
    "select sleep(5)",
    "select connection_id()",
    "kill %s",
    "42000",
    "You have an error in your SQL syntax",
};

class OdbcServer : public ::testing::TestWithParam<const Dialect*> {
protected:
  void SetUp() override {
    const Dialect& d = *GetParam();
    auto dsn = d.dsn();
    KELDRUN_REQUIRE(dsn, std::string("ODBC data source for ") + d.name);
    settings_.connectionString = "DSN=" + *dsn + d.extra;
    drv_ = open();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info->name();
    table_ = "odbc_" + test.substr(0, test.find('/')) + "_" + std::to_string(::getpid());
    for (char& c : table_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  void TearDown() override {
    if (created_) {
      auto d = open();
      d->executeDirect("drop table " + table_);
    }
  }

  std::unique_ptr<db::Driver> open() {
    auto d = db::createOdbcDriver();
    d->open(settings_);
    return d;
  }

  // The table of every column type of the dialect.
  void createTypedTable() {
    std::string ddl = "create table " + table_ + " (id int";
    for (const Typed& t : GetParam()->columns) ddl += std::string(", ") + t.column + " " + t.ddl;
    drv_->executeDirect(ddl + ")");
    created_ = true;
  }
  void createPlainTable() {
    drv_->executeDirect("create table " + table_ + " (id int, name varchar(20))");
    created_ = true;
  }
  int64_t count(db::Driver& d) {
    auto r = d.execute("select count(*) from " + table_, {});
    return std::stoll(std::string(r.result->value(0, 0)));
  }
  std::string selectTyped() {
    std::string sql = "select id";
    for (const Typed& t : GetParam()->columns) sql += std::string(", ") + t.column;
    return sql + " from " + table_ + " order by id";
  }

  ConnectionSettings settings_;
  std::unique_ptr<db::Driver> drv_;
  std::string table_;
  bool created_ = false;
};

}  // namespace

TEST_P(OdbcServer, EveryColumnTypeAndNull) {
  createTypedTable();
  const auto& cols = GetParam()->columns;
  std::string ins = "insert into " + table_ + " values (1";
  for (const Typed& t : cols) ins += std::string(", ") + t.literal;
  drv_->executeDirect(ins + ")");
  drv_->executeDirect("insert into " + table_ + " (id) values (2)");

  auto r = drv_->execute(selectTyped(), {}).result;
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rowCount(), 2);
  ASSERT_EQ(r->columnCount(), static_cast<int>(cols.size()) + 1);
  for (size_t i = 0; i < cols.size(); ++i) {
    int c = static_cast<int>(i) + 1;
    const db::Column& col = r->column(c);
    EXPECT_EQ(col.name, cols[i].column);
    EXPECT_EQ(col.type, cols[i].type) << cols[i].column;
    EXPECT_FALSE(r->isNull(0, c)) << cols[i].column;
    EXPECT_EQ(r->value(0, c), cols[i].text) << cols[i].column;
    EXPECT_TRUE(r->isNull(1, c)) << cols[i].column;
    EXPECT_EQ(r->value(1, c), "") << cols[i].column;
  }
  EXPECT_EQ(r->column(3).precision, 10);
  EXPECT_EQ(r->column(3).scale, 2);
  EXPECT_EQ(r->column(6).size, 20);
  EXPECT_THROW(r->value(2, 0), EDriverError);
  EXPECT_GT(r->memoryUsage(), 0u);
}

TEST_P(OdbcServer, ParametersOfEachKind) {
  createTypedTable();
  // 2024-05-06 07:08:09.5 as days since 1899-12-30
  const TDateTime stamp = 45418 + (7 * 3600 + 8 * 60 + 9.5) / 86400.0;
  std::vector<Value> params = {Value::Integer(1),
                               Value::Integer(42),
                               Value::Integer(9007199254740993),
                               Value::Text("12.5"),
                               Value::Float(1.5),
                               Value::Text("Grüße €"),
                               Value::Text("it's"),
                               Value::Text("2024-05-06"),
                               Value::DateTime(stamp),
                               Value::Boolean(true),
                               Value::Bytes(kBytes)};
  std::string ins = "insert into " + table_ + " values (?";
  for (size_t i = 1; i < params.size(); ++i) ins += ", " + drv_->placeholder(static_cast<int>(i) + 1);
  ins += ")";
  EXPECT_EQ(drv_->execute(ins, params).rowsAffected, 1);
  std::vector<Value> nulls(params.size(), Value::Null());
  nulls[0] = Value::Integer(2);
  EXPECT_EQ(drv_->execute(ins, nulls).rowsAffected, 1);

  auto r = drv_->execute(selectTyped(), {}).result;
  ASSERT_EQ(r->rowCount(), 2);
  const auto& cols = GetParam()->columns;
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(r->value(0, static_cast<int>(i) + 1), cols[i].text) << cols[i].column;
    EXPECT_TRUE(r->isNull(1, static_cast<int>(i) + 1)) << cols[i].column;
  }

  auto sel = drv_->execute("select id from " + table_ + " where ci = ? and cbo = ? and cf = ?",
                           {Value::Integer(42), Value::Boolean(true), Value::Float(1.5)});
  ASSERT_EQ(sel.result->rowCount(), 1);
  EXPECT_EQ(sel.result->value(0, 0), "1");
}

TEST_P(OdbcServer, LongValuesRoundTrip) {
  bool pg = GetParam() == &kPg;
  drv_->executeDirect("create table " + table_ + " (id int, t " + (pg ? "text" : "longtext") + ", b " +
                      (pg ? "bytea" : "longblob") + ")");
  created_ = true;
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "ü" + std::to_string(i) + ";";
  std::string bytes(150001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  drv_->execute("insert into " + table_ + " values (1, ?, ?)", {Value::Text(text), Value::Bytes(bytes)});
  drv_->execute("insert into " + table_ + " values (2, ?, ?)", {Value::Text(""), Value::Bytes("")});
  auto r = drv_->execute("select t, b from " + table_ + " order by id", {}).result;
  ASSERT_EQ(r->rowCount(), 2);
  EXPECT_TRUE(r->value(0, 0) == text) << r->value(0, 0).size();
  EXPECT_TRUE(r->value(0, 1) == bytes) << r->value(0, 1).size();
  EXPECT_FALSE(r->isNull(1, 0));
  EXPECT_EQ(r->value(1, 0), "");
  EXPECT_EQ(r->value(1, 1), "");
}

TEST_P(OdbcServer, RowsAffected) {
  createPlainTable();
  drv_->executeDirect("insert into " + table_ + " values (1, 'a'), (2, 'b'), (3, 'c')");
  struct Case { std::string sql; int64_t rows; } cases[] = {
      {"update " + table_ + " set name = 'x' where id < 3", 2},
      {"update " + table_ + " set name = 'x' where id > 10", 0},
      {"delete from " + table_ + " where id = 3", 1},
  };
  for (const Case& c : cases) {
    auto r = drv_->execute(c.sql, {});
    EXPECT_FALSE(r.result) << c.sql;
    EXPECT_EQ(r.rowsAffected, c.rows) << c.sql;
  }
}

TEST_P(OdbcServer, SyntaxErrorKeepsTheConnection) {
  try {
    drv_->execute("selec 1", {});
    FAIL() << "no error";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.Message.rfind(GetParam()->syntaxText, 0), 0u) << e.Message;
    EXPECT_EQ(e.SqlState, GetParam()->syntaxState);
    EXPECT_FALSE(e.ConnectionLost);
  }
  EXPECT_TRUE(drv_->connected());
  EXPECT_EQ(drv_->execute("select 7", {}).result->value(0, 0), "7");
}

TEST_P(OdbcServer, TransactionCommitsAndRollsBack) {
  createPlainTable();
  auto other = open();
  drv_->begin();
  EXPECT_TRUE(drv_->inTransaction());
  EXPECT_THROW(drv_->begin(), EDriverError);
  drv_->execute("insert into " + table_ + " values (?, ?)", {Value::Integer(1), Value::Text("gone")});
  EXPECT_EQ(count(*drv_), 1);
  drv_->rollback();
  EXPECT_FALSE(drv_->inTransaction());
  EXPECT_EQ(count(*drv_), 0);

  drv_->begin();
  drv_->execute("insert into " + table_ + " values (?, ?)", {Value::Integer(2), Value::Text("kept")});
  drv_->commit();
  EXPECT_FALSE(drv_->inTransaction());
  EXPECT_EQ(count(*other), 1);
  // Autocommit again after the end.
  drv_->execute("insert into " + table_ + " values (3, 'auto')", {});
  EXPECT_EQ(count(*other), 2);
}

TEST_P(OdbcServer, QueryTimeout) {
  int took = drv_->setQueryTimeout(1);
  EXPECT_EQ(drv_->queryTimeout(), took);
  if (GetParam() == &kMy) {
    // MariaDB Connector/ODBC 3.1 has no query time-out: it answers 01S02 and keeps 0.
    EXPECT_EQ(took, 0);
    return;
  }
  EXPECT_EQ(took, 1);
  auto start = std::chrono::steady_clock::now();
  try {
    drv_->execute(GetParam()->sleep5, {});
    FAIL() << "no time-out";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.SqlState, "57014") << e.Message;
    EXPECT_FALSE(e.ConnectionLost);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(drv_->setQueryTimeout(0), 0);
  EXPECT_EQ(drv_->execute("select 1", {}).result->value(0, 0), "1");
  EXPECT_THROW(drv_->setQueryTimeout(-1), EDriverError);
}

TEST_P(OdbcServer, ServerEndsTheSession) {
  auto id = std::string(drv_->execute(GetParam()->sessionId, {}).result->value(0, 0));
  auto killer = open();
  char sql[128];
  std::snprintf(sql, sizeof sql, GetParam()->killFmt, id.c_str());
  killer->executeDirect(sql);
  bool lost = false;
  // The first statement may still be written to the dead socket; one of two must see it.
  for (int i = 0; i < 2 && !lost; ++i) {
    try {
      drv_->execute("select 1", {});
    } catch (const EDriverError& e) {
      lost = e.ConnectionLost;
      EXPECT_TRUE(lost) << e.SqlState << " " << e.NativeCode << " " << e.Message;
    }
  }
  EXPECT_TRUE(lost);
  EXPECT_FALSE(drv_->connected());
  try {
    drv_->execute("select 1", {});
    FAIL() << "ran on a lost connection";
  } catch (const EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost);
  }
  drv_->open(settings_);
  EXPECT_EQ(drv_->execute("select 1", {}).result->value(0, 0), "1");
}

TEST_P(OdbcServer, ServerVersion) {
  std::string v = drv_->serverVersion();
  ASSERT_FALSE(v.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v[0]))) << v;
  EXPECT_EQ(drv_->kind(), "odbc");
  EXPECT_EQ(drv_->placeholder(3), "?");
}

INSTANTIATE_TEST_SUITE_P(Dsn, OdbcServer, ::testing::Values(&kPg, &kMy),
                         [](const auto& info) { return std::string(info.param->name); });
