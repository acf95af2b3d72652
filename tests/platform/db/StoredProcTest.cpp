/*
 * Drives TADOStoredProc through a scripted recording driver instead of a server. Each test queues
 * result sets on a shared DriverScript and then reads back the log of statements sent. The
 * catalogue look-up is answered by a result with kCatalogue's columns, and the call by the result
 * queued after it, so the two are queued in that order. The tests check the parameter list taken
 * from the catalogue, the single batch that makes the call and reads its outputs, and that bad or
 * ambiguous names fail before any call is sent.
 */
#include "StoredProc.h"

#include <gtest/gtest.h>

#include "RecordingDriver.h"

namespace {

using FT = db::FieldType;
using testsupport::FakeRow;

// The columns of the ODBC catalogue look-up.
const std::vector<db::Column> kCatalogue = {
    {"ROUTINE_SCHEMA", FT::ftString}, {"ROUTINE_NAME", FT::ftString},   {"ROUTINE_TYPE", FT::ftString},
    {"PARAMETER_NAME", FT::ftString}, {"PARAMETER_MODE", FT::ftString}, {"DATA_TYPE", FT::ftString},
    {"SPECIFIC_NAME", FT::ftString},  {"CHARACTER_MAXIMUM_LENGTH", FT::ftInteger}};

// Members start in declaration order: first the script, then the drivers that take it, then the
// connection and the procedure, which the constructor ties together.
struct AdoProc {
  std::shared_ptr<testsupport::DriverScript> script = std::make_shared<testsupport::DriverScript>();
  testsupport::ScopedRecordingDrivers drivers{script};
  TADOConnection c;
  TADOStoredProc sp;
  AdoProc() {
    script->placeholderStyle = "?";
    c.ConnectionString = "DSN=mssql";
    sp.SetConnection(&c);
  }
};

TEST(AdoStoredProc, ReturnValueFirstAndOutputsThroughOneBatch) {
  AdoProc a;
  a.sp.SetProcedureName("getnext");
  a.script->result(kCatalogue, {{"dbo", "GetNext", "PROCEDURE", "@a", "IN", "int", "GetNext", std::nullopt},
                                {"dbo", "GetNext", "PROCEDURE", "@b", "INOUT", "varchar", "GetNext", "20"}});
  TParams& ps = a.sp.Parameters();
  ps.Refresh();
  // The name goes to the look-up as a value, never as SQL.
  EXPECT_EQ(a.script->log.back().substr(a.script->log.back().size() - 12), " ['getnext']");
  // The return value comes first, ahead of @a and @b from the two catalogue rows.
  ASSERT_EQ(ps.Count(), 3);
  EXPECT_EQ(ps[0].Name, "@RETURN_VALUE");
  ps[0].Clear();
  ps[1].SetText("5");
  ps[2].Clear();
  // The call's one row holds the outputs in the order the batch selects them: the return value,
  // then @b.
  a.script->result({{"rv", FT::ftInteger}, {"b", FT::ftString}}, {{"0", "next"}});
  a.sp.ExecProc();
  // The INOUT @b becomes a declared local, set from the first marker (null here) and passed as
  // output. @a goes through the second marker (5), so the values read [null|5] in marker order.
  // varchar(20) comes from the catalogue's length column.
  EXPECT_EQ(a.script->log.back(),
            "execute set nocount on; declare @RETURN_VALUE int, @kp_2 varchar(20); set @kp_2 = ?; "
            "exec @RETURN_VALUE = [dbo].[GetNext] ?, @kp_2 output; select @RETURN_VALUE, @kp_2 [null|5]");
  EXPECT_EQ(ps[0].AsString(), "0");
  EXPECT_EQ(ps[2].AsString(), "next");
}

// The call names the routine that the catalogue holds, as one bracketed
// identifier each for schema and name, whatever the name carries.
TEST(AdoStoredProc, TheCallQuotesTheCataloguedSchemaAndName) {
  // A ']' inside a schema or name is doubled and the rest is copied as it stands, so any text
  // stays inside its own brackets.
  const struct {
    const char* schema;
    const char* name;
    const char* call;
  } cases[] = {
      {"dbo", "GetNext", "[dbo].[GetNext]"},
      {"sales", "Get]Next", "[sales].[Get]]Next]"},
      {"my [schema]", "x; delete from t; --", "[my [schema]]].[x; delete from t; --]"},
  };
  for (const auto& k : cases) {
    AdoProc a;
    a.sp.SetProcedureName(k.name);
    // Null parameter columns give a routine with no parameters, so nothing is passed after its
    // name.
    a.script->result(kCatalogue, {{k.schema, k.name, "PROCEDURE", std::nullopt, std::nullopt, std::nullopt, k.name,
                                   std::nullopt}});
    a.script->result({{"rv", FT::ftInteger}}, {{"0"}});
    a.sp.ExecProc();
    EXPECT_EQ(a.script->log.back(), std::string("execute set nocount on; declare @RETURN_VALUE int; exec @RETURN_VALUE = ") +
                                        k.call + "; select @RETURN_VALUE")
        << k.name;
  }
}

// Refusals come from the look-up alone: no call statement is sent.
TEST(AdoStoredProc, RefusedBeforeAnyCall) {
  // The rows cover a name the catalogue lacks, the same name in two schemas (both listed), a data
  // source whose server is not SQL Server, and no name at all.
  const struct {
    const char* name;
    std::vector<FakeRow> catalogue;
    const char* dbms;
    const char* message;
  } cases[] = {
      {"x; delete from t; --", {}, "Microsoft SQL Server", "Stored procedure 'x; delete from t; --' not found"},
      {"GetNext",
       {{"dbo", "GetNext", "PROCEDURE", "@a", "IN", "int", "GetNext", std::nullopt},
        {"sales", "GetNext", "PROCEDURE", std::nullopt, std::nullopt, std::nullopt, "GetNext", std::nullopt}},
       "Microsoft SQL Server",
       "Stored procedure 'GetNext' matches more than one routine: dbo.GetNext (procedure), sales.GetNext (procedure)"},
      {"GetNext",
       {{"public", "GetNext", "FUNCTION", "a", "IN", "integer", "GetNext_16400", std::nullopt}},
       "PostgreSQL",
       "Stored procedure 'GetNext': calls over ODBC take SQL Server's form, and this data source's server is "
       "PostgreSQL"},
      {"", {}, "Microsoft SQL Server", "No stored procedure name given"},
  };
  for (const auto& k : cases) {
    AdoProc a;
    a.script->dbmsName = k.dbms;
    a.sp.SetProcedureName(k.name);
    a.script->result(kCatalogue, k.catalogue);
    try {
      a.sp.ExecProc();
      ADD_FAILURE() << k.name << ": no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message, k.message);
    }
    // The connection's open and at most the look-up.
    EXPECT_EQ(a.script->calls("execute set").size(), 0u) << k.name;
    EXPECT_LE(a.script->calls("execute").size(), 1u) << k.name;
  }
}

}  // namespace
