#pragma once
// Cases every driver backend must pass against a real server. A backend test
// file describes its backend with a DriverBackend and instantiates the suite:
//   INSTANTIATE_TEST_SUITE_P(Postgres, DriverCase, ::testing::Values(pgBackend()), backendName);
// The cases themselves are in DriverCases.cpp.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Driver.h"
#include "TestSupport.h"

struct DriverBackend {
  std::string name;  // test name part: letters and digits only
  std::function<std::unique_ptr<db::Driver>()> make;
  // Settings of the test server; nullopt when it is not configured.
  std::function<std::optional<db::ConnectionSettings>()> settings;

  // Column types by role: "integer", "bigint", "numeric" (12,2), "float"
  // (double), "text", "varchar" (20), "date", "timestamp", "boolean", "bytes",
  // "time".
  std::map<std::string, std::string> ddl;
  // What the backend reports for a true boolean column and parameter.
  db::FieldType booleanType = db::FieldType::ftBoolean;
  std::string trueText = "t";

  std::string syntaxState;  // SQLSTATE of a syntax error
  std::string sleepSql;     // a statement that runs thirty seconds
  std::string sessionIdSql; // one row, one column: the server's id of this session
  // A statement that ends the session with the given id (run from another session).
  std::function<std::string(const std::string& id)> killSql;

  // Where ODBC drivers differ from the native clients.
  bool typedParamResults = true;  // "SELECT ?" of a float or boolean comes back typed (psqlodbc: as its text)
  bool countsMatchedRows = true;  // an UPDATE counts the rows it matched, changed or not
  bool honoursTimeout = true;     // a query time-out is taken (else the driver reports 0)
  int triesToSeeLost = 1;         // statements after the session ended until one must see it
  // A session the server ended while the connection was idle is found before
  // the next statement is sent, once the connection sat idle this long.
  bool seesIdleEnd = true;
  int idleMsBeforeCheck = 0;
};

// Test names and messages show the backend by its name.
inline void PrintTo(const DriverBackend& b, std::ostream* os) { *os << b.name; }
inline std::string backendName(const ::testing::TestParamInfo<DriverBackend>& info) { return info.param.name; }

inline db::ConnectionSettings toSettings(const testsupport::ServerSettings& s) {
  db::ConnectionSettings c;
  c.host = s.host;
  c.port = s.port;
  c.user = s.user;
  c.password = s.password;
  c.database = s.database;
  c.connectTimeout = 10;
  return c;
}

// A table name unique to this process and test.
std::string uniqueTable(const std::string& what);

class DriverCase : public ::testing::TestWithParam<DriverBackend> {
protected:
  void SetUp() override;
  void TearDown() override;

  const DriverBackend& backend() const { return GetParam(); }
  std::unique_ptr<db::Driver> connect() const;  // a further session
  // Runs a statement that must return one row and column; its text.
  std::string scalar(const std::string& sql, const std::vector<db::Value>& params = {});
  // Creates a table that TearDown drops.
  std::string createTable(const std::string& what, const std::string& columns);
  std::string ph(int index) const { return drv->placeholder(index); }

  std::optional<db::ConnectionSettings> settings;
  std::unique_ptr<db::Driver> drv;
  std::vector<std::string> tables;
};
