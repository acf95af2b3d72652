/*
 * Describes the MySQL-protocol backend for the shared DriverCase suite and adds cases that only
 * this driver has to pass. myBackend fills in a DriverBackend: a factory, settings built lazily
 * from the configured test server, column types for five roles, the numeric form of booleans, and
 * the SQL used to sleep, read the session id and end a session. The same description is used
 * twice: once for the shared suite and once for MysqlDriver. MysqlDriver adds nothing to
 * DriverCase, so its cases reuse the same SetUp, drv and the table cleanup in TearDown.
 */
#include "DriverCases.h"

#include <cstdlib>

using db::FieldType;
using db::Value;

namespace {

DriverBackend myBackend() {
  DriverBackend b;
  b.name = "Mysql";
  b.make = db::createMysqlDriver;
  // The settings lambda reads the server configuration only when it is called, and returns nullopt
  // when none is configured.
  b.settings = []() -> std::optional<db::ConnectionSettings> {
    auto s = testsupport::myServer();
    if (!s) return std::nullopt;
    return toSettings(*s);
  };
  // Only these five roles are given here.
  b.ddl = {{"numeric", "DECIMAL(12,2)"}, {"float", "DOUBLE"},      {"varchar", "VARCHAR(20)"},
           {"timestamp", "DATETIME"},    {"bytes", "LONGBLOB"}};
  b.booleanType = FieldType::ftSmallint;  // BOOLEAN is tinyint(1): a number
  // Because the boolean comes back as a number, a true value reads as "1".
  b.trueText = "1";
  b.syntaxState = "42000";
  b.sleepSql = "SELECT SLEEP(30)";
  b.sessionIdSql = "SELECT CONNECTION_ID()";
  // For an id of 42 this builds "KILL 42", which is run from a second session.
  b.killSql = [](const std::string& id) { return "KILL " + id; };
  return b;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Mysql, DriverCase, ::testing::Values(myBackend()), backendName);

class MysqlDriver : public DriverCase {};
INSTANTIATE_TEST_SUITE_P(Mysql, MysqlDriver, ::testing::Values(myBackend()), backendName);

// Builds one row with an id followed by c0..c11, one column per case. Result column i+1 is case i,
// because column 0 is the id.
TEST_P(MysqlDriver, CellsOfFurtherTypes) {
  struct Case {
    std::string ddl;
    std::string literal;
    FieldType type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"TINYINT(1)", "1", FieldType::ftSmallint, "1"},
      {"SMALLINT UNSIGNED", "65535", FieldType::ftInteger, "65535"},
      {"INT UNSIGNED", "4294967295", FieldType::ftLargeint, "4294967295"},
      {"BIGINT UNSIGNED", "18446744073709551615", FieldType::ftLargeint, "18446744073709551615"},
      {"FLOAT", "1.5", FieldType::ftFloat, "1.5"},
      {"DECIMAL(5,3)", "-1.5", FieldType::ftFMTBcd, "-1.500"},
      {"TIME", "'-100:02:03'", FieldType::ftTime, "-100:02:03"},
      {"DATETIME(3)", "'2024-05-06 07:08:09.120'", FieldType::ftDateTime, "2024-05-06 07:08:09.120"},
      {"TIMESTAMP", "'2024-05-06 07:08:09'", FieldType::ftDateTime, "2024-05-06 07:08:09"},
      {"CHAR(4)", "'ab'", FieldType::ftString, "ab"},
      {"VARBINARY(8)", "x'00ff'", FieldType::ftBlob, std::string("\0\xff", 2)},
      {"MEDIUMTEXT", "'m'", FieldType::ftMemo, "m"},
  };
  std::string cols = "id INTEGER", values = "1";
  for (size_t i = 0; i < cases.size(); ++i) {
    cols += ", c" + std::to_string(i) + " " + cases[i].ddl;
    values += ", " + cases[i].literal;
  }
  const std::string t = createTable("more", cols);
  drv->executeDirect("INSERT INTO " + t + " VALUES (" + values + ")");
  // Both the plain statement and the one with a parameter must report the same types and texts.
  for (bool withParam : {false, true}) {
    SCOPED_TRACE(withParam ? "with a parameter" : "without parameters");
    db::ExecResult r = withParam ? drv->execute("SELECT * FROM " + t + " WHERE id = ?", {Value::Integer(1)})
                                 : drv->execute("SELECT * FROM " + t, {});
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.result->rowCount(), 1);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].ddl);
      EXPECT_EQ(r.result->column(static_cast<int>(i) + 1).type, cases[i].type);
      EXPECT_EQ(r.result->value(0, static_cast<int>(i) + 1), cases[i].text);
    }
    // Column 6 is c5, the DECIMAL(5,3), and column 10 is c9, the CHAR(4).
    EXPECT_EQ(r.result->column(6).precision, 5);
    EXPECT_EQ(r.result->column(6).scale, 3);
    EXPECT_EQ(r.result->column(10).size, 4);
  }
}

// Values longer than the first fetch buffer, of changing lengths, row after row.
TEST_P(MysqlDriver, LongValuesOverManyRows) {
  const std::string t = createTable("long", "id INTEGER, v LONGTEXT, b LONGBLOB");
  // The sizes straddle 256 and alternate between large and small, so a short value after a long
  // one must come back without leftover bytes. The byte column is all NULs, so a value cut at a
  // NUL would fail.
  const std::vector<size_t> sizes = {0, 255, 256, 257, 100000, 3, 300000, 1};
  for (size_t i = 0; i < sizes.size(); ++i)
    drv->execute("INSERT INTO " + t + " VALUES (?, ?, ?)",
                 {Value::Integer(static_cast<int64_t>(i)), Value::Text(std::string(sizes[i], char('a' + i))),
                  Value::Bytes(std::string(sizes[i], '\0'))});
  // This uses a parameter, like the second pass of CellsOfFurtherTypes.
  db::ExecResult r = drv->execute("SELECT v, b FROM " + t + " WHERE id >= ? ORDER BY id", {Value::Integer(0)});
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.result->rowCount(), static_cast<int>(sizes.size()));
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(r.result->value(static_cast<int>(i), 0), std::string(sizes[i], char('a' + i))) << i;
    EXPECT_EQ(r.result->value(static_cast<int>(i), 1), std::string(sizes[i], '\0')) << i;
  }
}

TEST_P(MysqlDriver, SessionSettings) {
  // Backslashes in literals are ordinary characters.
  EXPECT_EQ(scalar("SELECT 'a\\nb'"), "a\\nb");
  // The sql_mode check explains why the backslash literal above came back unchanged.
  EXPECT_NE(scalar("SELECT @@SESSION.sql_mode").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  EXPECT_EQ(scalar("SELECT @@character_set_client"), "utf8mb4");
  EXPECT_NE(drv->serverVersion().find("MariaDB"), std::string::npos);
  EXPECT_EQ(drv->placeholder(3), "?");
  // Two markers but only one value must be refused.
  EXPECT_THROW(drv->execute("SELECT ?, ?", {Value::Integer(1)}), db::EDriverError);

  db::ConnectionSettings s = *settings;
  // The socket check runs only when this variable is set. The host is cleared so the connection
  // uses the unix_socket option, and the charset option must take effect on the session.
  const char* sock = std::getenv("KELDRUN_MY_SOCKET");
  if (sock) {
    s.host.clear();
    s.options = {{"unix_socket", sock}, {"charset", "latin1"}};
    auto d = db::createMysqlDriver();
    d->open(s);
    EXPECT_EQ(d->execute("SELECT @@character_set_client", {}).result->value(0, 0), "latin1");
  }
  // Setting options replaces any earlier socket options. An unknown sslmode makes open throw.
  s.options = {{"sslmode", "x"}};
  EXPECT_THROW(db::createMysqlDriver()->open(s), db::EDriverError);
}
