#include "DriverCases.h"
#include "SqlParse.h"

using db::FieldType;
using db::Value;

namespace {

DriverBackend pgBackend() {
  DriverBackend b;
  b.name = "Postgres";
  b.make = db::createPostgresDriver;
  b.settings = []() -> std::optional<db::ConnectionSettings> {
    auto s = testsupport::pgServer();
    if (!s) return std::nullopt;
    return toSettings(*s);
  };
  b.ddl = {{"numeric", "NUMERIC(12,2)"}, {"float", "DOUBLE PRECISION"}, {"varchar", "VARCHAR(20)"},
           {"bytes", "BYTEA"}};
  b.syntaxState = "42601";
  b.sleepSql = "SELECT pg_sleep(30)";
  b.sessionIdSql = "SELECT pg_backend_pid()";
  // Waits until the session is gone.
  b.killSql = [](const std::string& id) { return "SELECT pg_terminate_backend(" + id + ", 5000)"; };
  return b;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, DriverCase, ::testing::Values(pgBackend()), backendName);

class PostgresDriver : public DriverCase {};
INSTANTIATE_TEST_SUITE_P(Postgres, PostgresDriver, ::testing::Values(pgBackend()), backendName);

TEST_P(PostgresDriver, CellsOfFurtherTypes) {
  struct Case {
    std::string expr;
    FieldType type;
    std::string text;
  };
  // Zoned values lose their offset: they are read in the session's zone.
  drv->executeDirect("SET TimeZone = 'Asia/Kolkata'");
  drv->executeDirect("SET bytea_output = 'escape'");
  const std::vector<Case> cases = {
      {"'2024-01-02 03:04:05.5+00'::timestamptz", FieldType::ftDateTime, "2024-01-02 08:34:05.5"},
      {"'12:30:00-02'::timetz", FieldType::ftTime, "12:30:00"},
      {"'13:14:15.25'::time", FieldType::ftTime, "13:14:15.25"},
      {"'2024-01-02 03:04:05'::timestamp", FieldType::ftDateTime, "2024-01-02 03:04:05"},
      {"(-7)::int2", FieldType::ftSmallint, "-7"},
      {"false", FieldType::ftBoolean, "f"},
      {"'x'::char(3)", FieldType::ftString, "x  "},
      {"1.5::float4", FieldType::ftFloat, "1.5"},
      {"12.50::numeric", FieldType::ftFMTBcd, "12.50"},
      {"'{1,2}'::int[]", FieldType::ftMemo, "{1,2}"},
      {"'a'::varchar", FieldType::ftMemo, "a"},
      {"'\\x00ff5c27'::bytea", FieldType::ftBlob, std::string("\0\xff\\'", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    db::ExecResult r = drv->execute("SELECT " + c.expr + " AS v", {});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->column(0).type, c.type);
    EXPECT_EQ(r.result->value(0, 0), c.text);
    EXPECT_EQ(r.result->value(0, 0), c.text);  // a second read (bytea from its cache)
  }
}

TEST_P(PostgresDriver, ConnectSettingsAndChecks) {
  db::ConnectionSettings s = *settings;
  s.options["application_name"] = "it's keldrun ' x";
  s.options["options"] = "-c DateStyle=SQL,DMY";
  auto d = db::createPostgresDriver();
  d->open(s);
  EXPECT_EQ(d->execute("SELECT current_setting('application_name')", {}).result->value(0, 0), "it's keldrun ' x");
  EXPECT_EQ(d->execute("SELECT '2024-03-01'::date", {}).result->value(0, 0), "2024-03-01");

  s.options["options"] = "-c standard_conforming_strings=off";
  try {
    d->open(s);
    ADD_FAILURE() << "connected with standard_conforming_strings off";
  } catch (const db::EDriverError& e) {
    EXPECT_NE(std::string(e.what()).find("standard_conforming_strings"), std::string::npos);
  }
  EXPECT_FALSE(d->connected());

  s.options = {{"no_such_key", "1"}};
  EXPECT_THROW(d->open(s), db::EDriverError);
}

TEST_P(PostgresDriver, CommitOfAFailedTransactionRaises) {
  drv->begin();
  EXPECT_THROW(drv->execute("SELECT 1/0", {}), db::EDriverError);
  EXPECT_TRUE(drv->inTransaction());
  try {
    drv->commit();
    ADD_FAILURE() << "commit reported success";
  } catch (const db::EDriverError& e) {
    EXPECT_EQ(e.SqlState, "25P02");
  }
  EXPECT_FALSE(drv->inTransaction());
}

// Names as identifiers in a search-path statement: a plain one folds, any
// other is one quoted name, and nothing in it runs as a statement.
TEST_P(PostgresDriver, IdentifiersInTheSearchPath) {
  drv->executeDirect("CREATE TEMPORARY TABLE kdr_victim (n integer)");
  drv->executeDirect("INSERT INTO kdr_victim VALUES (1)");
  const struct {
    std::string name, path;
  } cases[] = {
      {"Kdr_1", "kdr_1, public"},
      {"kdr-b", "\"kdr-b\", public"},
      {"Kdr\"b", "\"Kdr\"\"b\", public"},
      {"x;delete from kdr_victim;--", "\"x;delete from kdr_victim;--\", public"},
      {"x\",public;delete from kdr_victim;--", "\"x\"\",public;delete from kdr_victim;--\", public"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drv->executeDirect("SET SEARCH_PATH TO " + SqlIdentifier(c.name) + ",public");
    EXPECT_EQ(drv->execute("SELECT current_setting('search_path')", {}).result->value(0, 0), c.path);
  }
  EXPECT_EQ(drv->execute("SELECT count(*) FROM pg_temp.kdr_victim", {}).result->value(0, 0), "1");
}

// A query on a table with a bytea column comes in binary when every column has
// a binary form read here: the cells read as in text, and a large value is
// held once (in text it is hex, twice its size, and decoded on top).
TEST_P(PostgresDriver, QueriesOfByteaTablesInBinary) {
  const std::string t = createTable(
      "bin", "id int4, i2 int2, i8 int8, o oid, f boolean, c char(3), n name, v varchar(10), tx text, b bytea, "
             "ts timestamp");
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
  drv->execute("INSERT INTO " + t + " VALUES (1, -32768, -9223372036854775808, 4294967295, true, 'x', 'nm', " +
                   "'é€', 'it''s', $1, '2024-01-02 03:04:05')",
               {Value::Bytes(all)});
  drv->executeDirect("INSERT INTO " + t + " VALUES (2, 32767, 9223372036854775807, 0, false, 'abc', '', '', " +
                     "'', '', '2024-01-02')");
  drv->executeDirect("INSERT INTO " + t + " (id) VALUES (3)");
  const std::string cols = "id, i2, i8, o, f, c, n, v, tx, b";
  // The timestamp column keeps the second query in text.
  db::ExecResult bin = drv->execute("SELECT " + cols + " FROM " + t + " ORDER BY id", {});
  db::ExecResult txt = drv->execute("SELECT " + cols + ", ts FROM " + t + " ORDER BY id", {});
  ASSERT_EQ(bin.result->rowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 10; ++col) {
      SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
      EXPECT_EQ(bin.result->column(col).type, txt.result->column(col).type);
      EXPECT_EQ(bin.result->isNull(row, col), txt.result->isNull(row, col));
      EXPECT_EQ(bin.result->value(row, col), txt.result->value(row, col));
      // cell tells a null from an empty text as isNull does, in both forms.
      for (const db::Result* r : {bin.result.get(), txt.result.get()}) {
        std::string_view v;
        EXPECT_EQ(r->cell(row, col, v), !r->isNull(row, col));
        if (!r->isNull(row, col)) {
          EXPECT_EQ(v, r->value(row, col));
        }
      }
    }
  }
  EXPECT_EQ(bin.result->value(0, 2), "-9223372036854775808");
  EXPECT_EQ(bin.result->value(0, 3), "4294967295");
  EXPECT_EQ(bin.result->value(0, 4), "t");
  EXPECT_EQ(bin.result->value(0, 5), "x  ");
  EXPECT_EQ(bin.result->value(0, 9), all);
  EXPECT_TRUE(bin.result->isNull(2, 9));

  const std::string big(1 << 20, '\\');
  drv->execute("INSERT INTO " + t + " (id, b) VALUES (4, $1)", {Value::Bytes(big)});
  db::ExecResult once = drv->execute("SELECT id, b FROM " + t + " WHERE id = $1", {Value::Integer(4)});
  EXPECT_LT(once.result->memoryUsage(), big.size() + (64 << 10));
  EXPECT_EQ(once.result->value(0, 1), big);
  db::ExecResult hex = drv->execute("SELECT b, ts FROM " + t + " WHERE id = 4", {});
  EXPECT_EQ(hex.result->value(0, 0), big);
  EXPECT_GT(hex.result->memoryUsage(), 2 * big.size());
}

// Statement shapes on a bytea table: each still runs as it did, and one
// holding several statements still runs whole (the last one's rows).
TEST_P(PostgresDriver, StatementShapesOfByteaQueries) {
  const std::string t = createTable("shape", "id int4, b bytea");
  drv->executeDirect("INSERT INTO " + t + " VALUES (1, '\\x00ff5c27')");
  const std::string bytes("\0\xff\\'", 4);
  const std::string cases[] = {
      "SELECT b FROM " + t + " WHERE id = 1;",
      "  select b from " + t + " where id=1 ; ; ",
      "/* a; b */ -- c;\nSELECT b FROM \"" + t + "\" WHERE id = 1 -- d; e",
      "WITH x AS (SELECT b FROM " + t + ") SELECT b FROM x",
      "SELECT b FROM " + t + " WHERE ';' <> 'x;y' AND id = 1",
      "SELECT 1; SELECT b FROM " + t + " WHERE id = 1",
      "CREATE TEMPORARY TABLE kdr_shape AS SELECT 1 AS n; SELECT b FROM " + t,
  };
  for (const std::string& sql : cases) {
    SCOPED_TRACE(sql);
    db::ExecResult r = drv->execute(sql, {});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->value(0, 0), bytes);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM kdr_shape"), "1");

  // Failures of a described query are the statement's own, and a failed one
  // inside a transaction leaves it failed as any failed statement does.
  drv->begin();
  try {
    drv->execute("SELECT b FROM " + t + " WHERE", {});
    ADD_FAILURE() << "a broken query ran";
  } catch (const db::EDriverError& e) {
    EXPECT_EQ(e.SqlState, "42601");
  }
  EXPECT_THROW(drv->commit(), db::EDriverError);
  drv->begin();
  EXPECT_THROW(drv->execute("SELECT b, 1 / (id - 1) FROM " + t, {}), db::EDriverError);
  drv->rollback();
  EXPECT_EQ(scalar("SELECT id FROM " + t), "1");

  // A session the server ends is a lost connection here too.
  const std::string id = scalar(backend().sessionIdSql);
  connect()->execute(backend().killSql(id), {});
  try {
    drv->execute("SELECT b FROM " + t, {});
    ADD_FAILURE() << "a query ran on an ended session";
  } catch (const db::EDriverError& e) {
    EXPECT_TRUE(e.ConnectionLost) << e.what();
  }
}
