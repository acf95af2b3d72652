/*
 * Runs one set of driver tests, parameterized by backend, against a live server. They cover column
 * types and param values written and read back, rows-affected counts, transactions with savepoints
 * and query time-outs. They also tell a lost session from an ordinary error. Each backend supplies
 * settings, DDL per column role, placeholder text and the answers that differ, such as its boolean
 * text or whether unchanged rows count. Tables made by createTable are recorded so that TearDown
 * drops them, reconnecting first when a test left the connection lost.
 */
#include "DriverCases.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "DateUtils.h"

using db::FieldType;
using db::Value;

// Builds a name from what, the process id and the current test's name in lower-case letters and
// digits, cut to 60 characters. Example: what "rows" in process 4321 under RowsAffected/0 gives
// "t_rows_4321rowsaffected0".
std::string uniqueTable(const std::string& what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "t_" + what + "_" + std::to_string(::getpid());
  if (info) {
    for (char c : std::string(info->name()))
      if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(static_cast<char>(std::tolower(c)));
  }
  return name.substr(0, 60);
}

// settings must be present before connect, which dereferences it.
void DriverCase::SetUp() {
  settings = backend().settings();
  KELDRUN_REQUIRE(settings, backend().name + " test server");
  drv = connect();
}

// With nothing to drop, no reconnect happens. Reconnecting and rolling back first lets the DROPs
// run after a test that lost the session or left a transaction open. Errors are recorded as
// failures, not thrown.
void DriverCase::TearDown() {
  if (tables.empty()) return;
  try {
    if (!drv || !drv->connected()) drv = connect();
    if (drv->inTransaction()) drv->rollback();
    for (const std::string& t : tables) drv->executeDirect("DROP TABLE IF EXISTS " + t);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "dropping test tables: " << e.what();
  }
}

// Opens a new driver of the backend; it serves both as drv and as the second session that ends
// drv's.
std::unique_ptr<db::Driver> DriverCase::connect() const {
  auto d = backend().make();
  d->open(*settings);
  return d;
}

// Returns the one cell of a one-row, one-column result. Anything else records a failure and
// returns an empty string, so the caller's comparison fails too.
std::string DriverCase::scalar(const std::string& sql, const std::vector<Value>& params) {
  db::ExecResult r = drv->execute(sql, params);
  if (!r.result || r.result->rowCount() != 1 || r.result->columnCount() != 1) {
    ADD_FAILURE() << "no single value from " << sql;
    return {};
  }
  return std::string(r.result->value(0, 0));
}

// Any leftover table of the same name is dropped first; the name is recorded only once CREATE has
// succeeded.
std::string DriverCase::createTable(const std::string& what, const std::string& columns) {
  std::string name = uniqueTable(what);
  drv->executeDirect("DROP TABLE IF EXISTS " + name);
  drv->executeDirect("CREATE TABLE " + name + " (" + columns + ")");
  tables.push_back(name);
  return name;
}

namespace {

// Falls back to the role itself as the SQL type when the backend has no entry, so role "integer"
// becomes the type text "integer".
std::string ddlOf(const DriverBackend& b, const std::string& role) {
  auto it = b.ddl.find(role);
  return it == b.ddl.end() ? role : it->second;
}

// Builds raw bytes, zeros and 255 included, which a string literal would end at the first zero.
std::string bytesOf(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

// Every column type written through parameters and read back, by the
// statement without parameters and by one with a parameter; then NULLs.
TEST_P(DriverCase, ColumnTypesRoundTrip) {
  struct Case {
    std::string role;
    Value param;
    FieldType type;
    std::string text;
  };
  // Zero bytes, a 255, a quote and a backslash: each a byte that text escaping could alter.
  const std::string bytes = bytesOf({0, 1, 0, 255, '\'', '\\', 'x'});
  const std::vector<Case> cases = {
      {"integer", Value::Integer(-2147483647), FieldType::ftInteger, "-2147483647"},
      {"bigint", Value::Integer(9007199254740993LL), FieldType::ftLargeint, "9007199254740993"},
      {"numeric", Value::Text("-1234567890.05"), FieldType::ftFMTBcd, "-1234567890.05"},
      {"float", Value::Float(0.1), FieldType::ftFloat, "0.1"},
      {"text", Value::Text("it's a \\ \"quote\" \xC3\xA9\n"), FieldType::ftMemo, "it's a \\ \"quote\" \xC3\xA9\n"},
      {"varchar", Value::Text("abc"), FieldType::ftString, "abc"},
      {"date", Value::DateTime(EncodeDate(2024, 2, 29)), FieldType::ftDate, "2024-02-29"},
      {"timestamp", Value::DateTime(EncodeDateTime(1999, 12, 31, 23, 59, 58, 0)), FieldType::ftDateTime,
       "1999-12-31 23:59:58"},
      {"boolean", Value::Boolean(true), backend().booleanType, backend().trueText},
      {"bytes", Value::Bytes(bytes), FieldType::ftBlob, bytes},
      {"time", Value::Text("10:11:12"), FieldType::ftTime, "10:11:12"},
  };
  // Param 1 is the id, and case i takes placeholder i+2, so the 11 cases use placeholders 2 to 12.
  std::string cols = "id INTEGER", names, marks;
  std::vector<Value> params = {Value::Integer(1)};
  for (size_t i = 0; i < cases.size(); ++i) {
    cols += ", c_" + cases[i].role + " " + ddlOf(backend(), cases[i].role);
    names += ", c_" + cases[i].role;
    marks += ", " + ph(static_cast<int>(i) + 2);
    params.push_back(cases[i].param);
  }
  const std::string t = createTable("types", cols);
  auto ins = drv->execute("INSERT INTO " + t + " (id" + names + ") VALUES (" + ph(1) + marks + ")", params);
  EXPECT_EQ(ins.rowsAffected, 1);
  // Row 2 sets only id, so every typed column reads back as NULL.
  drv->execute("INSERT INTO " + t + " (id) VALUES (2)", {});

  const std::string select = "SELECT " + names.substr(2) + " FROM " + t;
  for (bool withParam : {false, true}) {
    SCOPED_TRACE(withParam ? "with a parameter" : "without parameters");
    db::ExecResult r = withParam ? drv->execute(select + " WHERE id >= " + ph(1) + " ORDER BY id", {Value::Integer(0)})
                                 : drv->execute(select + " ORDER BY id", {});
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.result->rowCount(), 2);
    ASSERT_EQ(r.result->columnCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
      const int c = static_cast<int>(i);
      SCOPED_TRACE(cases[i].role);
      EXPECT_EQ(r.result->column(c).name, "c_" + cases[i].role);
      EXPECT_EQ(r.result->column(c).type, cases[i].type);
      EXPECT_FALSE(r.result->isNull(0, c));
      EXPECT_EQ(r.result->value(0, c), cases[i].text);
      EXPECT_TRUE(r.result->isNull(1, c));
      // A NULL reads as the empty string; only isNull tells it apart from an empty value.
      EXPECT_EQ(r.result->value(1, c), "");
    }
    // Column 2 is the numeric role and column 5 the varchar role; their precision 12, scale 2 and
    // size 20 come from the backend's DDL.
    EXPECT_EQ(r.result->column(2).precision, 12);
    EXPECT_EQ(r.result->column(2).scale, 2);
    EXPECT_EQ(r.result->column(5).size, 20);
    // Reading past the last row or column raises instead of returning an empty value.
    EXPECT_THROW(r.result->value(2, 0), db::EDriverError);
    EXPECT_THROW(r.result->value(0, static_cast<int>(cases.size())), db::EDriverError);
    EXPECT_GT(r.result->memoryUsage(), 0u);
  }
}

// Parameters of every kind reach the server unchanged (the statement returns them).
TEST_P(DriverCase, ParametersRoundTrip) {
  const std::string bytes = bytesOf({0, 0, 10, 200, 0});
  // 70000 bytes, longer than 65535.
  const std::string longText(70000, 'x');
  struct Case {
    Value param;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Value::Text(""), ""},
      {Value::Text("O'Brien \\n \xE2\x82\xAC"), "O'Brien \\n \xE2\x82\xAC"},
      {Value::Text(longText), longText},
      {Value::Integer(INT64_MIN), "-9223372036854775808"},
      {Value::Integer(INT64_MAX), "9223372036854775807"},
      {Value::Float(1.0 / 3), "0.3333333333333333"},
      {Value::Float(-2.5e-300), "-2.5e-300"},
      {Value::Float(123456789012345.67), "123456789012345.67"},
      {Value::Boolean(true), backend().trueText},
      {Value::Bytes(bytes), bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    db::ExecResult r = drv->execute("SELECT " + ph(1), {c.param});
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.result->rowCount(), 1);
    const std::string got(r.result->value(0, 0));
    // Where a bare param comes back untyped, a float is compared by value and true arrives as "1".
    if (!backend().typedParamResults && c.param.kind == Value::Kind::Float)
      EXPECT_EQ(std::stod(got), c.param.number) << got;  // the value's text, with all its digits
    else if (!backend().typedParamResults && c.param.kind == Value::Kind::Boolean)
      EXPECT_EQ(got, "1");
    else
      EXPECT_EQ(got, c.text);
  }
  db::ExecResult r = drv->execute("SELECT " + ph(1), {Value::Null()});
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(r.result->isNull(0, 0));
  // A date-time parameter lands as the same moment.
  const TDateTime dt = EncodeDateTime(2023, 7, 4, 9, 8, 7, 0);
  const std::string t = createTable("dt", "d " + ddlOf(backend(), "timestamp"));
  drv->execute("INSERT INTO " + t + " VALUES (" + ph(1) + ")", {Value::DateTime(dt)});
  // The timestamp is compared with literal text in the WHERE, so any shift of the stored moment
  // makes the count 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t + " WHERE d = '2023-07-04 09:08:07'"), "1");
}

TEST_P(DriverCase, SyntaxErrorCarriesMessageAndState) {
  const std::vector<std::pair<std::string, std::vector<Value>>> cases = {
      {"SELEC 1 FROM nowhere", {}},
      {"SELEC " + ph(1), {Value::Integer(1)}},
  };
  // One case has no params and one has a param. Both must carry the backend's syntax SQLSTATE
  // without a lost connection, and the final SELECT 1 shows the session still works.
  for (const auto& [sql, params] : cases) {
    SCOPED_TRACE(sql);
    try {
      drv->execute(sql, params);
      ADD_FAILURE() << "no error";
    } catch (const db::EDriverError& e) {
      EXPECT_NE(std::string(e.what()).find("syntax"), std::string::npos) << e.what();
      EXPECT_EQ(e.SqlState, backend().syntaxState);
      EXPECT_FALSE(e.ConnectionLost);
    }
  }
  EXPECT_EQ(scalar("SELECT 1"), "1");
  EXPECT_TRUE(drv->connected());
}

TEST_P(DriverCase, RowsAffected) {
  const std::string t = createTable("rows", "id INTEGER, v INTEGER");
  for (int i = 1; i <= 3; ++i) drv->execute("INSERT INTO " + t + " VALUES (" + ph(1) + ", 0)", {Value::Integer(i)});
  // Rows matched count, also when the values do not change.
  EXPECT_EQ(drv->execute("UPDATE " + t + " SET v = 0 WHERE id >= " + ph(1), {Value::Integer(2)}).rowsAffected,
            backend().countsMatchedRows ? 2 : 0);
  EXPECT_EQ(drv->execute("UPDATE " + t + " SET v = 1 WHERE id >= " + ph(1), {Value::Integer(2)}).rowsAffected, 2);
  EXPECT_EQ(drv->execute("DELETE FROM " + t + " WHERE id = 99", {}).rowsAffected, 0);
  EXPECT_EQ(drv->execute("DELETE FROM " + t, {}).rowsAffected, 3);
}

TEST_P(DriverCase, TransactionsCommitAndRollBack) {
  const std::string t = createTable("tx", "id INTEGER");
  const std::string insert = "INSERT INTO " + t + " VALUES (" + ph(1) + ")";
  EXPECT_FALSE(drv->inTransaction());
  drv->begin();
  EXPECT_TRUE(drv->inTransaction());
  drv->execute(insert, {Value::Integer(1)});
  drv->commit();
  EXPECT_FALSE(drv->inTransaction());

  drv->begin();
  drv->execute(insert, {Value::Integer(2)});
  drv->rollback();
  EXPECT_FALSE(drv->inTransaction());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t), "1");

  // A failed statement undone to a savepoint leaves the transaction usable.
  drv->begin();
  drv->execute(insert, {Value::Integer(3)});
  drv->executeDirect("SAVEPOINT a");
  EXPECT_THROW(drv->execute("INSERT INTO no_such_table_here VALUES (1)", {}), db::EDriverError);
  drv->executeDirect("ROLLBACK TO a");
  drv->execute(insert, {Value::Integer(4)});
  drv->commit();
  // Rows 1, 3 and 4 remain: 2 was rolled back and the failed insert was undone to the savepoint.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t), "3");
}

TEST_P(DriverCase, QueryTimeoutStopsASlowStatement) {
  // setQueryTimeout returns the timeout it took, 1 where the backend honours one and 0 where it
  // keeps none.
  const int taken = backend().honoursTimeout ? 1 : 0;
  EXPECT_EQ(drv->setQueryTimeout(1), taken);
  EXPECT_EQ(drv->queryTimeout(), taken);
  if (!taken) return;  // the driver would run the statement to its end
  const auto start = std::chrono::steady_clock::now();
  try {
    drv->execute(backend().sleepSql, {});
    ADD_FAILURE() << "no time-out";
  } catch (const db::EDriverError& e) {
    EXPECT_FALSE(e.ConnectionLost) << e.what();
  }
  // However long sleepSql would run, the time-out must end it within 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(scalar("SELECT 1"), "1");
  // The session still answers after the time-out, and setting 0 gives 0 back.
  EXPECT_EQ(drv->setQueryTimeout(0), 0);
  EXPECT_EQ(drv->queryTimeout(), 0);
}

TEST_P(DriverCase, SessionEndedByTheServerIsALostConnection) {
  // The session id lets a second connection end this one through killSql while a transaction is
  // open; once the loss is seen, that transaction is gone too.
  const std::string id = scalar(backend().sessionIdSql);
  drv->begin();
  auto other = connect();
  other->execute(backend().killSql(id), {});
  bool seen = false;
  // Tries at most triesToSeeLost statements and stops at the first error, which must be flagged as
  // lost.
  for (int i = 0; i < backend().triesToSeeLost && !seen; ++i) {
    try {
      drv->execute("SELECT 1", {});
    } catch (const db::EDriverError& e) {
      seen = true;
      EXPECT_TRUE(e.ConnectionLost) << e.what() << " " << e.SqlState << " " << e.NativeCode;
    }
  }
  EXPECT_TRUE(seen) << "the session still runs";
  EXPECT_FALSE(drv->connected());
  EXPECT_FALSE(drv->inTransaction());
  // Once lost, the driver refuses statements with a lost-connection error until open is called
  // again.
  try {
    drv->execute("SELECT 1", {});
    ADD_FAILURE() << "a lost session ran a statement";
  } catch (const db::EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost) << e.what();
  }
  // The same driver opens again.
  drv->open(*settings);
  EXPECT_EQ(scalar("SELECT 1"), "1");
}

// Ended by the server while idle: the next statement is not sent, and its
// error says so; a driver that cannot tell sends it, and the error says that.
TEST_P(DriverCase, SessionEndedWhileIdleIsFoundBeforeSending) {
  const std::string t = createTable("idle", "id INTEGER");
  const std::string id = scalar(backend().sessionIdSql);
  auto other = connect();
  other->execute(backend().killSql(id), {});
  // Sleeps 200 ms beyond the backend's idleMsBeforeCheck before the next statement.
  std::this_thread::sleep_for(std::chrono::milliseconds(200 + backend().idleMsBeforeCheck));
  try {
    drv->execute("INSERT INTO " + t + " VALUES (1)", {});
    ADD_FAILURE() << "a lost session ran a statement";
  } catch (const db::EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost) << e.what();
    // NotSent matches seesIdleEnd: true where the backend sees the idle end before sending, false
    // where the insert goes out and the loss is reported after.
    EXPECT_EQ(e.NotSent, backend().seesIdleEnd) << e.what();
  }
  EXPECT_FALSE(drv->connected());
  // Found lost once, it stays so: nothing is sent.
  try {
    drv->execute("INSERT INTO " + t + " VALUES (2)", {});
    ADD_FAILURE() << "a lost session ran a statement";
  } catch (const db::EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost && e.NotSent) << e.what();
  }
  drv->open(*settings);
  // Neither insert reached the table, so after a fresh open the count is 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + t), "0");
}

// A failure on a live connection is no lost connection, also when its
// message holds the words drivers give for a closed socket (user data here).
TEST_P(DriverCase, ErrorOnALiveConnectionIsNoLostOne) {
  // The primary key makes the second insert of the same text a duplicate-key error, SQLSTATE class
  // 23. The same session id afterwards shows the driver kept its session.
  const std::string t = createTable("words", "v " + ddlOf(backend(), "varchar") + " PRIMARY KEY");
  const std::string words = "broken pipe";
  drv->execute("INSERT INTO " + t + " VALUES (" + ph(1) + ")", {Value::Text(words)});
  const std::string id = scalar(backend().sessionIdSql);
  try {
    drv->execute("INSERT INTO " + t + " VALUES (" + ph(1) + ")", {Value::Text(words)});
    ADD_FAILURE() << "no duplicate-key error";
  } catch (const db::EDriverError& e) {
    EXPECT_FALSE(e.ConnectionLost) << e.what();
    EXPECT_FALSE(e.NotSent) << e.what();
    EXPECT_EQ(e.SqlState.substr(0, 2), "23") << e.what();
  }
  EXPECT_TRUE(drv->connected());
  EXPECT_EQ(scalar(backend().sessionIdSql), id);
}

TEST_P(DriverCase, OpenFailuresAreErrors) {
  db::ConnectionSettings bad = *settings;
  // The wrong password holds a quote. The open raises, d stays closed and refuses statements, and
  // the separate drv still reports a server version.
  bad.password = "wrong' password";
  auto d = backend().make();
  EXPECT_THROW(d->open(bad), db::EDriverError);
  EXPECT_FALSE(d->connected());
  EXPECT_THROW(d->execute("SELECT 1", {}), db::EDriverError);
  EXPECT_FALSE(drv->serverVersion().empty());
  drv->close();
  EXPECT_FALSE(drv->connected());
}
