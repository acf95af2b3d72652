/*
 * Tests the client data set that buffers rows fetched through a provider from a query. Opening
 * copies every row into the client set and closes the query again, while a packet taken from a
 * query that is already open leaves that query open. Execute runs the command text with its
 * params. A client set with no provider, or a provider without poAllowCommandText, is refused. The
 * fixture chains connection, query, provider and client set once, so each test only sets the
 * command text, params and the script's result.
 */
#include "ClientDataSet.h"

#include <gtest/gtest.h>

#include "RecordingDriver.h"

namespace {

using testsupport::DriverScript;
using FT = db::FieldType;

// The "?" placeholder style makes the logged statement show each parameter as "?".
// poAllowCommandText lets the client set's own command text reach the query; the misuse test turns
// it off.
struct Buffered : ::testing::Test {
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  testsupport::ScopedRecordingDrivers drivers{script};
  TSQLConnection conn;
  TSQLQuery q;
  TDataSetProvider pv;
  TClientDataSet cds;
  Buffered() {
    conn.DriverName = "DevartMySQL";
    script->placeholderStyle = "?";
    q.SetSQLConnection(&conn);
    pv.DataSet = &q;
    pv.Options = poAllowCommandText;
    cds.SetProvider(&pv);
  }
};

TEST_F(Buffered, OpenCopiesEveryRowThroughTheProvider) {
  cds.SetCommandText("select id, name from t where k = :k and j = :j");
  ASSERT_EQ(cds.Params().Count(), 2);
  cds.Params()[0].SetAsInteger(5);
  cds.Params()[1].SetAsString("x");
  // The third row holds a zero byte inside its 9 bytes; the check after Last shows the copy keeps
  // all 9 rather than stopping at the zero.
  script->result({{"id", FT::ftInteger}, {"name", FT::ftString, 10}},
                 {{"1", "a"}, {"2", std::nullopt}, {"3", std::string("with\0zero", 9)}});
  cds.Open();
  EXPECT_EQ(script->calls("execute").back(), "execute select id, name from t where k = ? and j = ?\r\n [5|'x']");
  EXPECT_FALSE(q.Active());  // the provider opened it and closed it again
  ASSERT_EQ(cds.RecordCount(), 3);
  EXPECT_EQ(cds.FieldByName("name").AsString(), "a");
  cds.Next();
  EXPECT_TRUE(cds.FieldByName("name").IsNull());
  cds.Last();
  EXPECT_EQ(cds.FieldByName("name").AsString().size(), 9u);
  EXPECT_EQ(cds.FieldByName("id").AsInteger(), 3);
  // Size is the column's declared 10, not the 9 bytes of this value.
  EXPECT_EQ(cds.FieldByName("name").Size(), 10);

  cds.Close();
  // The fresh result has no rows, and the reopened set stands at both Eof and Bof, so the close
  // threw away the three earlier rows.
  script->result({{"id", FT::ftInteger}}, {});
  cds.Open();  // a fresh fetch after a close
  EXPECT_TRUE(cds.Eof() && cds.Bof());
}

TEST_F(Buffered, PacketOfAnOpenQueryLeavesItOpen) {
  q.SQL().SetText("select n");
  script->result({{"n", FT::ftFMTBcd}}, {{"1.50"}, {"2"}});
  q.Open();
  cds.SetData(pv.Data());
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(cds.Active());
  EXPECT_EQ(cds.RecordCount(), 2);
  EXPECT_EQ(cds.Fields()[0].AsFloat(), 1.5);
  q.Close();
  EXPECT_EQ(cds.Fields()[0].AsFloat(), 1.5);  // the copy is its own
  // An empty packet closes the set, and a bare packet element is refused.
  cds.SetXMLData("");
  EXPECT_FALSE(cds.Active());
  EXPECT_THROW(cds.SetXMLData("<DATAPACKET/>"), EDatabaseError);
}

TEST_F(Buffered, ExecuteRunsTheCommandTextWithParams) {
  cds.SetCommandText("delete from t where id = :id");
  cds.Params()[0].SetText("9");
  script->affected(1);
  EXPECT_EQ(cds.Execute(), 1);
  EXPECT_EQ(script->calls("execute").back(), "execute delete from t where id = ?\r\n ['9']");
  // Values go by position: the two occurrences of one name keep their own.
  cds.SetCommandText("update t set a = :v where b = :v");
  cds.Params()[0].SetAsInteger(1);
  cds.Params()[1].SetAsInteger(2);
  script->affected(0);
  cds.Execute();
  EXPECT_EQ(script->calls("execute").back(), "execute update t set a = ? where b = ?\r\n [1|2]");
}

TEST_F(Buffered, MisuseIsAClearError) {
  TClientDataSet lone;
  EXPECT_THROW(lone.Open(), EDatabaseError);
  pv.Options = 0;
  cds.SetCommandText("select 1");
  EXPECT_THROW(cds.Open(), EDatabaseError);
}

}  // namespace
