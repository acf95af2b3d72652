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
  b.sleepSql = "SELECT pg_sleep(5)";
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
