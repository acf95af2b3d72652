#include "OdbcDriver.h"

#include <chrono>

#include <gtest/gtest.h>

#include "DriverCases.h"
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
  // dead: what the driver reports of the connection after the failure.
  struct Case { const char* state; int native; const char* msg; bool dead; bool lost; } cases[] = {
      {"08S01", 0, "Communication link failure", false, true},
      {"08003", 0, "Connection not open", false, true},
      {"57P01", 0, "terminating connection due to administrator command", false, true},
      {"HY000", 0, "server closed the connection unexpectedly", true, true},
      {"HY000", 0, "no connection to the server", true, true},
      {"HY000", 2006, "Server has gone away", false, true},
      {"HY000", 2013, "Lost connection to server during query", false, true},
      {"HY000", 1927, "Connection was killed", false, true},
      {"HY000", 4031, "The client was disconnected by the server because of inactivity", false, true},
      {"HY000", 5014, "Write error: Broken pipe (32)", true, true},
      // The texts on a connection the driver holds alive: user data, say.
      {"HY000", 0, "server closed the connection unexpectedly", false, false},
      {"23000", 1062, "Duplicate entry 'broken pipe at connection reset by peer' for key 'PRIMARY'", false, false},
      {"42601", 0, "syntax error at or near \"selec\"", true, false},
      {"57014", 0, "canceling statement due to statement timeout", false, false},
      {"HYT00", 0, "Timeout expired", false, false},
      {"23505", 0, "duplicate key value violates unique constraint", false, false},
      {"", 0, "", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db::odbcConnectionLost(c.state, c.native, c.msg, c.dead), c.lost) << c.state << " " << c.msg;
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
  ConnectionSettings withOptions;
  withOptions.database = "pg";
  withOptions.options = {{"BoolsAsChar", "0"}, {"Servername", "h;x"}};
  EXPECT_EQ(db::odbcConnectionString(withOptions), "DSN=pg;BoolsAsChar=0;Servername={h;x}");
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
// Against both test servers through their data sources. The shared backend
// cases run here too; through ODBC some things differ, declared in each
// backend: psqlodbc sends parameters untyped (so "SELECT ?" of a float or
// boolean comes back as its text), and MariaDB Connector/ODBC has no query
// time-out and counts changed rather than matched rows. The cases below hold
// further facts of the drivers.

namespace {

const std::string kBytes("\0\xff" "A", 3);

// What the drivers say beyond the shared backend description.
struct OdbcFacts {
  std::string syntaxText;    // start of a syntax error's message
  std::string bytesLiteral;  // SQL literal of kBytes
  std::string longText;      // column types for 200 kB of text and of bytes
  std::string longBytes;
  int timeoutTaken;          // what the driver takes for a one-second time-out
  // The server's refusal of the text "1,5" for a numeric column.
  std::string refusedText;
  std::string refusedState;
  int refusedNative;
};

// The data sources hold the logins: the settings name the source only.
// (psqlodbc 13.02 leaks the data source's password when PWD overrides it.)
DriverBackend odbcBackend(const char* name, const std::optional<std::string>& dsn,
                          std::map<std::string, std::string> options) {
  DriverBackend b;
  b.name = name;
  b.make = db::createOdbcDriver;
  b.settings = [dsn, options]() -> std::optional<ConnectionSettings> {
    if (!dsn) return std::nullopt;
    ConnectionSettings s;  // opened as "DSN=<name>[;options]"
    s.database = *dsn;
    s.options = options;
    s.connectTimeout = 10;
    return s;
  };
  return b;
}

DriverBackend odbcPg() {
  // Booleans as SQL_BIT, not as "1"/"0" text.
  DriverBackend b = odbcBackend("OdbcPostgres", testsupport::odbcPgDsn(), {{"BoolsAsChar", "0"}});
  b.ddl = {{"integer", "INTEGER"}, {"bigint", "BIGINT"}, {"numeric", "NUMERIC(12,2)"},
           {"float", "DOUBLE PRECISION"}, {"text", "TEXT"}, {"varchar", "VARCHAR(20)"}, {"date", "DATE"},
           {"timestamp", "TIMESTAMP"}, {"boolean", "BOOLEAN"}, {"bytes", "BYTEA"}};
  b.syntaxState = "42601";
  b.sleepSql = "SELECT pg_sleep(30)";
  b.sessionIdSql = "SELECT pg_backend_pid()";
  b.killSql = [](const std::string& id) { return "SELECT pg_terminate_backend(" + id + ", 5000)"; };
  b.typedParamResults = false;
  return b;
}

DriverBackend odbcMy() {
  DriverBackend b = odbcBackend("OdbcMariadb", testsupport::odbcMyDsn(), {});
  b.ddl = {{"integer", "INTEGER"}, {"bigint", "BIGINT"}, {"numeric", "DECIMAL(12,2)"}, {"float", "DOUBLE"},
           {"text", "TEXT"}, {"varchar", "VARCHAR(20)"}, {"date", "DATE"}, {"timestamp", "DATETIME(6)"},
           {"boolean", "BOOLEAN"}, {"bytes", "BLOB"}};
  b.booleanType = FieldType::ftSmallint;  // BOOLEAN is tinyint(1), and the driver says so
  b.trueText = "1";
  b.syntaxState = "42000";
  b.sleepSql = "SELECT SLEEP(30)";
  b.sessionIdSql = "SELECT CONNECTION_ID()";
  b.killSql = [](const std::string& id) { return "KILL " + id; };
  b.countsMatchedRows = false;
  b.honoursTimeout = false;
  b.triesToSeeLost = 2;  // the first write may still reach the dead socket
  return b;
}

const OdbcFacts& facts(const DriverBackend& b) {
  static const OdbcFacts pg{"syntax error at or near \"selec\"", "'\\x00ff41'", "TEXT", "BYTEA", 1,
                            "invalid input syntax for type numeric: \"1,5\"", "22P02", 1};
  // Connector/ODBC 3.1 answers 01S02 "changed to default (no timeout)".
  // The server's strict mode refuses "1,5" with error 1265, SQLSTATE 01000.
  static const OdbcFacts my{"You have an error in your SQL syntax", "x'00ff41'", "LONGTEXT", "LONGBLOB", 0,
                            "Data truncated for column 'num' at row 1", "01000", 1265};
  return b.name == "OdbcPostgres" ? pg : my;
}

struct Typed {
  std::string role;     // column type by role, as in DriverBackend::ddl
  std::string literal;  // SQL literal of the sample row
  FieldType type;
  std::string text;     // the cell text of the sample
};

class OdbcServer : public DriverCase {
protected:
  std::vector<Typed> typed() const {
    return {{"integer", "42", FieldType::ftInteger, "42"},
            {"bigint", "9007199254740993", FieldType::ftLargeint, "9007199254740993"},
            {"numeric", "12.5", FieldType::ftFMTBcd, "12.50"},
            {"float", "1.5", FieldType::ftFloat, "1.5"},
            {"text", "'Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC'", FieldType::ftMemo, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
            {"varchar", "'it''s'", FieldType::ftString, "it's"},
            {"date", "'2024-05-06'", FieldType::ftDate, "2024-05-06"},
            {"timestamp", "'2024-05-06 07:08:09.5'", FieldType::ftDateTime, "2024-05-06 07:08:09.500000"},
            {"boolean", "true", backend().booleanType, backend().trueText},
            {"bytes", facts(backend()).bytesLiteral, FieldType::ftBlob, kBytes}};
  }
  // A table with an id and one column per role; its name.
  std::string createTyped(std::string& names) {
    std::string cols = "id INTEGER";
    for (const Typed& t : typed()) {
      cols += ", c_" + t.role + " " + backend().ddl.at(t.role);
      names += ", c_" + t.role;
    }
    return createTable("typed", cols);
  }
  void expectTyped(const std::string& t, const std::string& names) {
    auto r = drv->execute("SELECT " + names.substr(2) + " FROM " + t + " ORDER BY id", {}).result;
    ASSERT_TRUE(r);
    ASSERT_EQ(r->rowCount(), 2);
    const auto cases = typed();
    ASSERT_EQ(r->columnCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
      const int c = static_cast<int>(i);
      SCOPED_TRACE(cases[i].role);
      EXPECT_EQ(r->column(c).name, "c_" + cases[i].role);
      EXPECT_EQ(r->column(c).type, cases[i].type);
      EXPECT_FALSE(r->isNull(0, c));
      EXPECT_EQ(r->value(0, c), cases[i].text);
      EXPECT_TRUE(r->isNull(1, c));
      EXPECT_EQ(r->value(1, c), "");
    }
    EXPECT_EQ(r->column(2).precision, 12);
    EXPECT_EQ(r->column(2).scale, 2);
    EXPECT_EQ(r->column(5).size, 20);
  }
  int64_t count(db::Driver& d, const std::string& t) {
    return std::stoll(std::string(d.execute("SELECT COUNT(*) FROM " + t, {}).result->value(0, 0)));
  }
};

}  // namespace

TEST_P(OdbcServer, EveryColumnTypeFromLiterals) {
  std::string names;
  const std::string t = createTyped(names);
  std::string values = "1";
  for (const Typed& c : typed()) values += ", " + c.literal;
  drv->executeDirect("INSERT INTO " + t + " (id" + names + ") VALUES (" + values + ")");
  drv->executeDirect("INSERT INTO " + t + " (id) VALUES (2)");
  expectTyped(t, names);
}

TEST_P(OdbcServer, ParametersOfEachKindIntoTypedColumns) {
  std::string names;
  const std::string t = createTyped(names);
  // 2024-05-06 07:08:09.5 as days since 1899-12-30
  const TDateTime stamp = 45418 + (7 * 3600 + 8 * 60 + 9.5) / 86400.0;
  std::vector<Value> params = {Value::Integer(1),      Value::Integer(42),
                               Value::Integer(9007199254740993), Value::Text("12.5"),
                               Value::Float(1.5),      Value::Text("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"),
                               Value::Text("it's"),    Value::Text("2024-05-06"),
                               Value::DateTime(stamp), Value::Boolean(true),
                               Value::Bytes(kBytes)};
  std::string marks = ph(1);
  for (size_t i = 1; i < params.size(); ++i) marks += ", " + ph(static_cast<int>(i) + 1);
  const std::string ins = "INSERT INTO " + t + " (id" + names + ") VALUES (" + marks + ")";
  EXPECT_EQ(drv->execute(ins, params).rowsAffected, 1);
  std::vector<Value> nulls(params.size(), Value::Null());
  nulls[0] = Value::Integer(2);
  EXPECT_EQ(drv->execute(ins, nulls).rowsAffected, 1);
  expectTyped(t, names);

  auto sel = drv->execute("SELECT id FROM " + t + " WHERE c_integer = ? AND c_boolean = ? AND c_float = ?",
                          {Value::Integer(42), Value::Boolean(true), Value::Float(1.5)});
  ASSERT_EQ(sel.result->rowCount(), 1);
  EXPECT_EQ(sel.result->value(0, 0), "1");
}

TEST_P(OdbcServer, LongValuesRoundTrip) {
  const OdbcFacts& f = facts(backend());
  const std::string t = createTable("long", "id INTEGER, t " + f.longText + ", b " + f.longBytes);
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "\xC3\xBC" + std::to_string(i) + ";";
  std::string bytes(150001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  drv->execute("INSERT INTO " + t + " VALUES (1, ?, ?)", {Value::Text(text), Value::Bytes(bytes)});
  drv->execute("INSERT INTO " + t + " VALUES (2, ?, ?)", {Value::Text(""), Value::Bytes("")});
  auto r = drv->execute("SELECT t, b FROM " + t + " ORDER BY id", {}).result;
  ASSERT_EQ(r->rowCount(), 2);
  EXPECT_TRUE(r->value(0, 0) == text) << r->value(0, 0).size();
  EXPECT_TRUE(r->value(0, 1) == bytes) << r->value(0, 1).size();
  EXPECT_FALSE(r->isNull(1, 0));
  EXPECT_EQ(r->value(1, 0), "");
  EXPECT_EQ(r->value(1, 1), "");
}

TEST_P(OdbcServer, RowsAffected) {
  const std::string t = createTable("rows", "id INTEGER, name VARCHAR(20)");
  drv->executeDirect("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  struct Case { std::string sql; int64_t rows; } cases[] = {
      {"UPDATE " + t + " SET name = 'x' WHERE id < 3", 2},
      {"UPDATE " + t + " SET name = 'x' WHERE id > 10", 0},
      {"DELETE FROM " + t + " WHERE id = 3", 1},
  };
  for (const Case& c : cases) {
    auto r = drv->execute(c.sql, {});
    EXPECT_FALSE(r.result) << c.sql;
    EXPECT_EQ(r.rowsAffected, c.rows) << c.sql;
  }
}

TEST_P(OdbcServer, SyntaxErrorWithoutDriverTags) {
  try {
    drv->execute("selec 1", {});
    FAIL() << "no error";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.Message.rfind(facts(backend()).syntaxText, 0), 0u) << e.Message;
    EXPECT_EQ(e.SqlState, backend().syntaxState);
    EXPECT_FALSE(e.ConnectionLost);
  }
  EXPECT_TRUE(drv->connected());
  EXPECT_EQ(scalar("SELECT 7"), "7");
}

TEST_P(OdbcServer, TransactionCommitsAndRollsBack) {
  const std::string t = createTable("tx", "id INTEGER, name VARCHAR(20)");
  auto other = connect();
  drv->begin();
  EXPECT_TRUE(drv->inTransaction());
  EXPECT_THROW(drv->begin(), EDriverError);
  drv->execute("INSERT INTO " + t + " VALUES (?, ?)", {Value::Integer(1), Value::Text("gone")});
  EXPECT_EQ(count(*drv, t), 1);
  drv->rollback();
  EXPECT_FALSE(drv->inTransaction());
  EXPECT_EQ(count(*drv, t), 0);

  drv->begin();
  drv->execute("INSERT INTO " + t + " VALUES (?, ?)", {Value::Integer(2), Value::Text("kept")});
  drv->executeDirect("SAVEPOINT a");
  EXPECT_THROW(drv->execute("INSERT INTO no_such_table_here VALUES (1)", {}), EDriverError);
  drv->executeDirect("ROLLBACK TO a");
  drv->commit();
  EXPECT_FALSE(drv->inTransaction());
  EXPECT_EQ(count(*other, t), 1);
  // Autocommit again after the end.
  drv->execute("INSERT INTO " + t + " VALUES (3, 'auto')", {});
  EXPECT_EQ(count(*other, t), 2);
}

TEST_P(OdbcServer, QueryTimeout) {
  EXPECT_THROW(drv->setQueryTimeout(-1), EDriverError);
  const int took = drv->setQueryTimeout(1);
  EXPECT_EQ(took, facts(backend()).timeoutTaken);
  EXPECT_EQ(drv->queryTimeout(), took);
  if (took == 0) return;  // the driver runs the statement to its end
  const auto start = std::chrono::steady_clock::now();
  try {
    drv->execute(backend().sleepSql, {});
    FAIL() << "no time-out";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.SqlState, "57014") << e.Message;
    EXPECT_FALSE(e.ConnectionLost);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(drv->setQueryTimeout(0), 0);
  EXPECT_EQ(scalar("SELECT 1"), "1");
}

TEST_P(OdbcServer, ServerEndsTheSession) {
  const std::string id = scalar(backend().sessionIdSql);
  drv->begin();
  connect()->executeDirect(backend().killSql(id));
  bool lost = false;
  // MariaDB's first write may still reach the dead socket; one of two must see it.
  for (int i = 0; i < 2 && !lost; ++i) {
    try {
      drv->execute("SELECT 1", {});
    } catch (const EDriverError& e) {
      lost = e.ConnectionLost;
      EXPECT_TRUE(lost) << e.SqlState << " " << e.NativeCode << " " << e.Message;
    }
  }
  EXPECT_TRUE(lost);
  EXPECT_FALSE(drv->connected());
  EXPECT_FALSE(drv->inTransaction());
  try {
    drv->execute("SELECT 1", {});
    FAIL() << "ran on a lost connection";
  } catch (const EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost);
  }
  drv->open(*settings);
  EXPECT_EQ(scalar("SELECT 1"), "1");
}

TEST_P(OdbcServer, OpenFailuresAndFacts) {
  ConnectionSettings bad = *settings;
  bad.user = "no;such{us}er";  // braced in the string: the server sees one user name
  auto d = db::createOdbcDriver();
  try {
    d->open(bad);
    FAIL() << "opened as an unknown user";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.Message.find("[unixODBC]"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("no;such"), std::string::npos) << e.Message;
    EXPECT_FALSE(e.ConnectionLost);
  }
  EXPECT_FALSE(d->connected());

  const std::string v = drv->serverVersion();
  ASSERT_FALSE(v.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v[0]))) << v;
  EXPECT_EQ(drv->kind(), "odbc");
  EXPECT_EQ(drv->placeholder(3), "?");
  drv->close();
  EXPECT_FALSE(drv->connected());
  EXPECT_THROW(drv->execute("SELECT 1", {}), EDriverError);
}

TEST_P(OdbcServer, BackslashIsAPlainCharacterInLiterals) {
  // Quote doubling is the only escape the data layer writes; a backslash in a
  // literal stays a backslash (MariaDB sessions get NO_BACKSLASH_ESCAPES).
  auto r = drv->execute("SELECT 'a\\\\b', 'it''s'", {}).result;
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->value(0, 0)), "a\\\\b");
  EXPECT_EQ(std::string(r->value(0, 1)), "it's");
}

// A statement the server refuses raises its error and writes nothing, through
// a parameter as through a literal. Connector/ODBC answers a parameter
// statement that the server refused with a class-01 SQLSTATE (1265 "Data
// truncated" in strict mode) as "success with info".
TEST_P(OdbcServer, RefusedWriteRaises) {
  const OdbcFacts& f = facts(backend());
  const std::string t = createTable("refused", "id INTEGER, num " + backend().ddl.at("numeric"));
  drv->executeDirect("INSERT INTO " + t + " VALUES (1, 2)");
  const struct {
    std::string sql;
    std::vector<Value> params;
  } cases[] = {
      {"UPDATE " + t + " SET num = ? WHERE id = 1", {Value::Text("1,5")}},
      {"INSERT INTO " + t + " (id, num) VALUES (2, ?)", {Value::Text("1,5")}},
      {"UPDATE " + t + " SET num = '1,5' WHERE id = 1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      drv->execute(c.sql, c.params);
      ADD_FAILURE() << "no error";
    } catch (const EDriverError& e) {
      EXPECT_EQ(e.Message, f.refusedText);
      EXPECT_EQ(e.SqlState, f.refusedState);
      EXPECT_EQ(e.NativeCode, f.refusedNative);
      EXPECT_FALSE(e.ConnectionLost);
    }
  }
  // Inside a transaction too; the transaction goes on.
  drv->begin();
  EXPECT_THROW(drv->execute(cases[0].sql, cases[0].params), EDriverError);
  if (backend().name == "OdbcPostgres") drv->rollback();
  else drv->commit();
  auto r = drv->execute("SELECT id, num FROM " + t + " ORDER BY id", {}).result;
  ASSERT_EQ(r->rowCount(), 1);
  EXPECT_EQ(r->value(0, 1), "2.00");
  EXPECT_TRUE(drv->connected());
}

// What a driver notes about a statement that did its work stays quiet:
// PostgreSQL's notices and warnings, and MariaDB outside strict mode, which
// stores the value cut with a warning (as its native client does).
TEST_P(OdbcServer, NotesOfAStatementThatWorkedStayQuiet) {
  const std::string t = createTable("noted", "id INTEGER, num " + backend().ddl.at("numeric"));
  drv->executeDirect("INSERT INTO " + t + " VALUES (1, 2)");
  if (backend().name == "OdbcPostgres") {
    drv->executeDirect("DROP TABLE IF EXISTS keldrun_no_such_table");
    EXPECT_FALSE(drv->execute("DROP TABLE IF EXISTS keldrun_no_such_table", {}).result);
    drv->executeDirect("DO $$BEGIN RAISE WARNING 'careful'; END$$");
    EXPECT_EQ(drv->execute("UPDATE " + t + " SET num = ? WHERE id = 1", {Value::Text("1.5")}).rowsAffected, 1);
    EXPECT_EQ(scalar("SELECT num FROM " + t), "1.50");
  } else {
    drv->executeDirect("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    EXPECT_EQ(drv->execute("UPDATE " + t + " SET num = ? WHERE id = 1", {Value::Text("1,5")}).rowsAffected, 1);
    EXPECT_EQ(scalar("SELECT @@warning_count"), "1");  // the server did warn
    EXPECT_EQ(scalar("SELECT num FROM " + t), "1.00");
  }
}

// A text parameter holding a NUL is refused before anything is sent
// (psqlodbc would store the text up to it); bytes carry NULs as they are.
TEST_P(OdbcServer, NulInATextParameterIsRefused) {
  const std::string t = createTable("nul", "id INTEGER, s " + backend().ddl.at("text") + ", b " +
                                               backend().ddl.at("bytes"));
  const std::string withNul("a\0b", 3);
  const std::string ins = "INSERT INTO " + t + " (id, s) VALUES (?, ?)";
  for (const Value& v : {Value::Text(withNul), Value::Refer(Value::Kind::Text, withNul),
                         Value::Text(std::string(1, '\0')), Value::Text(std::string(100000, 'x') + withNul)}) {
    try {
      drv->execute(ins, {Value::Integer(1), v});
      ADD_FAILURE() << "no error for " << v.data().size() << " bytes";
    } catch (const EDriverError& e) {
      EXPECT_EQ(e.Message.rfind("A text parameter holds a NUL character", 0), 0u) << e.Message;
      EXPECT_FALSE(e.ConnectionLost);
    }
  }
  EXPECT_EQ(count(*drv, t), 0);
  drv->execute("INSERT INTO " + t + " (id, s, b) VALUES (?, ?, ?)",
               {Value::Integer(2), Value::Text("a"), Value::Bytes(withNul)});
  auto r = drv->execute("SELECT s, b FROM " + t, {}).result;
  ASSERT_EQ(r->rowCount(), 1);
  EXPECT_EQ(r->value(0, 0), "a");
  EXPECT_TRUE(r->value(0, 1) == withNul);
}

INSTANTIATE_TEST_SUITE_P(Odbc, OdbcServer, ::testing::Values(odbcPg(), odbcMy()), backendName);

// The cases every backend passes, with the differences above declared.
INSTANTIATE_TEST_SUITE_P(Odbc, DriverCase, ::testing::Values(odbcPg(), odbcMy()), backendName);

// Of the lost connections, those whose diagnostic shows the statement never
// left: it may run once more on a new session.
TEST(OdbcText, LostBeforeSendingFromTheDiagnostic) {
  const struct {
    const char* state;
    int native;
    bool notSent;
  } cases[] = {
      {"08S01", 2006, true},   // MariaDB: server has gone away
      {"HY000", 5014, true},   // MariaDB: write error
      {"08S01", 2013, false},  // MariaDB: lost connection during query
      {"HY000", 1927, false},  // MariaDB: connection killed, maybe while it ran
      {"57P05", 0, true},      // PostgreSQL: ended for being idle
      {"57P01", 35, false},    // PostgreSQL: ended by an administrator, before or during the statement
      {"08S01", 35, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db::odbcLostBeforeSending(c.state, c.native), c.notSent) << c.state << " " << c.native;
}
