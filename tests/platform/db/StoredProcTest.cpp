#include "StoredProc.h"

#include <gtest/gtest.h>

#include "RecordingDriver.h"

namespace {

using FT = db::FieldType;

TEST(AdoStoredProc, ReturnValueFirstAndOutputsThroughOneBatch) {
  auto script = std::make_shared<testsupport::DriverScript>();
  testsupport::ScopedRecordingDrivers drivers(script);
  script->placeholderStyle = "?";
  TADOConnection c;
  c.ConnectionString = "DSN=mssql";
  TADOStoredProc sp;
  sp.SetConnection(&c);
  sp.SetProcedureName("getnext");
  std::vector<db::Column> cols = {{"SPECIFIC_NAME", FT::ftString}, {"t", FT::ftString}, {"PARAMETER_NAME", FT::ftString},
                                  {"PARAMETER_MODE", FT::ftString}, {"DATA_TYPE", FT::ftString},
                                  {"CHARACTER_MAXIMUM_LENGTH", FT::ftInteger}};
  script->result(cols, {{"getnext", "PROCEDURE", "@a", "IN", "int", std::nullopt},
                        {"getnext", "PROCEDURE", "@b", "INOUT", "varchar", "20"}});
  sp.Parameters().Refresh();
  ASSERT_EQ(sp.Parameters().Count(), 3);
  EXPECT_EQ(sp.Parameters()[0].Name, "@RETURN_VALUE");
  sp.Parameters()[0].Clear();
  sp.Parameters()[1].SetText("5");
  sp.Parameters()[2].Clear();
  script->result({{"rv", FT::ftInteger}, {"b", FT::ftString}}, {{"0", "next"}});
  sp.ExecProc();
  EXPECT_EQ(script->log.back(),
            "execute set nocount on; declare @RETURN_VALUE int, @kp_2 varchar(20); set @kp_2 = ?; "
            "exec @RETURN_VALUE = getnext ?, @kp_2 output; select @RETURN_VALUE, @kp_2 [null|5]");
  EXPECT_EQ(sp.Parameters()[0].AsString(), "0");
  EXPECT_EQ(sp.Parameters()[2].AsString(), "next");
}

}  // namespace
