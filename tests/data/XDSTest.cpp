// The dataset facade and the value holders, over the recording driver.
#include "uXDS.h"

#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "DateUtils.h"
#include "Dialogs.h"
#include "Forms.h"
#include "RecordingDriver.h"
#include "XDSTestUtil.h"

using testsupport::DriverScript;
using testsupport::ScopedRecordingDrivers;
using xdstest::Capture;
using xdstest::OwnedConnection;

namespace {

// Fixture shared by these tests: it switches the process-wide FormatSettings to day-month-year
// settings for the test's length and owns every connection and dataset that make() creates.
class XDSTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so saved_ copies the process settings before the body
  // overwrites them, and cap is built after gf so it can hook gf's debug output and log file.
  XDSTest() : saved_(FormatSettings), gf(testsupport::DmySettings()), cap(gf) {
    FormatSettings = testsupport::DmySettings();
    gf.ShortDateFormat = testsupport::DmySettings();
  }
  // Puts back the process settings so a test's day-month-year layout does not leak into later
  // tests in the same binary.
  ~XDSTest() override { FormatSettings = saved_; }

  // A dataset on a fresh record of that driver; the recording driver answers.
  TXDS& make(const std::string& driver, const std::string& dbType = "postgre") {
    // The connection is stored before the dataset that points at it; members are destroyed in
    // reverse declaration order, so sets_ goes before conns_.
    conns_.push_back(std::make_unique<OwnedConnection>(driver, dbType));
    OwnedConnection& c = *conns_.back();
    // Only the object that OwnedConnection built for this driver is set; an empty driver builds
    // neither, which leaves the dataset unbound.
    if (c.rec.dbx) c.rec.dbx->DriverName = "postgresql";
    if (c.rec.ado) c.rec.ado->ConnectionString = "DSN=fake";
    // Names run x0, x1, … by creation order, so the first dataset of a test is "x0" and its
    // buffered parts become PV__x0 and CDS__x0.
    sets_.push_back(std::make_unique<TXDS>("x" + std::to_string(sets_.size()), nullptr, c.get(), &gf));
    return *sets_.back();
  }

  TFormatSettings saved_;
  // The next result set a backend query returns is queued on this script through script->result
  // before open().
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  // Declared after script so its default initializer receives the already-built script.
  ScopedRecordingDrivers drivers{script};
  TGeneralFunctions gf;
  Capture cap;
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  std::vector<std::unique_ptr<TXDS>> sets_;
};

// Runs f and returns the message of an Exception it raises, or "(no error)"; an exception of any
// other type passes through.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no error)";
}

}  // namespace

TEST_F(XDSTest, NilConnectionIsRefused) {
  EXPECT_EQ(messageOf([&] { TXDS ds("xds1", nullptr, nullptr, &gf); }),
            "Database connection not established. Please varify connection parameters and DB connectivity");
  // The component name is checked first, as the platform does.
  OwnedConnection c("dbx", "postgre");
  EXPECT_EQ(messageOf([&] { TXDS ds("1xds", nullptr, c.get(), &gf); }), "'1xds' is not a valid component name");
}

TEST_F(XDSTest, AdoAndDbxAgreeExceptOnQuoting) {
  const struct {
    const char* driver;
    const char* quoted;
  } cases[] = {{"ado", "'it''s'"}, {"dbx", "it's"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    TXDS& ds = make(c.driver);
    EXPECT_EQ(ds.SqlText(), "");
    ds.SetSqlText("select a\nfrom t\nwhere b = 1");
    // Text is kept as lines: each \n becomes a line break and the last line also gets CRLF.
    EXPECT_EQ(ds.SqlText(), "select a\r\nfrom t\r\nwhere b = 1\r\n");
    ds.SQL().Add("and c = 2");  // the query's own list
    EXPECT_EQ(ds.SqlText(), "select a\r\nfrom t\r\nwhere b = 1\r\nand c = 2\r\n");
    TStringList other;
    other.Add("select 1");
    // SetSQL copies the list, so the line added to other afterwards does not reach the query.
    ds.SetSQL(other);
    other.Add("changed later");
    EXPECT_EQ(ds.SqlText(), "select 1\r\n");
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.Quote("it's"), c.quoted);
    EXPECT_NE(ds.Fields(), nullptr);
    EXPECT_EQ(ds.GetTable(), "");
    EXPECT_FALSE(ds.buffered());
    EXPECT_EQ(ds.CDS, nullptr);
  }
  // make() appends in loop order, so sets_[0] is the ado dataset and sets_[1] the dbx one.
  EXPECT_NE(sets_[0]->Ado, nullptr);
  EXPECT_NE(sets_[0]->spAdo, nullptr);
  EXPECT_EQ(sets_[0]->Dbx, nullptr);
  EXPECT_EQ(sets_[0]->spDbx, nullptr);
  EXPECT_FALSE(sets_[0]->Ado->EnableBCD);
  EXPECT_NE(sets_[1]->Dbx, nullptr);
  EXPECT_NE(sets_[1]->spDbx, nullptr);
  EXPECT_EQ(sets_[1]->Ado, nullptr);
  EXPECT_EQ(sets_[1]->spAdo, nullptr);
}

TEST_F(XDSTest, BufferedModeIsMadeOnceAndNeverLeft) {
  TXDS& ds = make("dbx");
  // The first call creates the provider and client dataset; the repeated call below must reuse the
  // same objects.
  ds.SetBuffered(true);
  TDataSetProvider* pv = ds.Provider.get();
  TClientDataSet* cds = ds.CDS.get();
  ASSERT_NE(pv, nullptr);
  ASSERT_NE(cds, nullptr);
  ds.SetBuffered(true);
  EXPECT_EQ(ds.Provider.get(), pv);
  EXPECT_EQ(ds.CDS.get(), cds);
  EXPECT_EQ(pv->Name(), "PV__x0");
  EXPECT_EQ(cds->Name(), "CDS__x0");
  // The provider reads through the dbx query, and command text is allowed so the client dataset
  // can send its own SQL.
  EXPECT_EQ(pv->DataSet, ds.Dbx.get());
  EXPECT_EQ(pv->Options, static_cast<TProviderOptions>(poAllowCommandText));

  ds.SetBuffered(false);
  EXPECT_FALSE(ds.buffered());
  // Two rows queued; the client dataset should hold both after open.
  script->result({{"sdt", db::FieldType::ftString}}, {{"one"}, {"two"}});
  cds->SetCommandText("select now() as sdt");
  ds.open();
  // open records the client dataset's command text in gf.sql_query with the "csd query : " prefix.
  EXPECT_EQ(gf.sql_query, "csd query : select now() as sdt");
  EXPECT_EQ(cds->RecordCount(), 2);
  EXPECT_TRUE(ds.Dbx->Active());  // the backend query stays open
  // Closing the client dataset rebinds buffered mode even though SetBuffered(false) had turned it
  // off.
  ds.close();
  EXPECT_FALSE(cds->Active());
  EXPECT_TRUE(ds.buffered());  // the buffered close binds again
}

TEST_F(XDSTest, ClearParamsOnlyActsInBufferedMode) {
  TXDS& plain = make("dbx");
  // On an unbuffered dataset this must not throw.
  plain.ClearParams();
  TXDS& ds = make("dbx");
  ds.SetBuffered(true);
  // The two named markers give the client dataset exactly two parameters.
  ds.CDS->SetCommandText("select :a, :b");
  ds.CDS->Params()[0].SetAsInteger(1);
  ds.CDS->Params()[1].SetAsString("x");
  // Parameters stay in place but lose their bound values.
  ds.ClearParams();
  ASSERT_EQ(ds.CDS->Params().Count(), 2);
  EXPECT_FALSE(ds.CDS->Params()[0].Bound);
  EXPECT_FALSE(ds.CDS->Params()[1].Bound);
}

TEST_F(XDSTest, UnboundOperationsGiveAClearError) {
  TXDS& none = make("");  // neither ado nor dbx, not remote: nothing is bound
  TStringStream stm;
  const struct {
    TXDS* ds;
    const char* op;
    std::function<void(TXDS&)> call;
  } cases[] = {
      {&none, "xgetsqltext", [](TXDS& d) { d.SqlText(); }},
      {&none, "xsetsqltext", [](TXDS& d) { d.SetSqlText("x"); }},
      {&none, "xgetsql", [](TXDS& d) { d.SQL(); }},
      {&none, "XOpen", [](TXDS& d) { d.open(); }},
      {&none, "XClose", [](TXDS& d) { d.close(); }},
      {&none, "xexecsql", [](TXDS& d) { d.execsql(); }},
      {&none, "xeof", [](TXDS& d) { d.eof(); }},
      {&none, "xnext", [](TXDS& d) { d.next(); }},
      {&none, "XGetActive", [](TXDS& d) { d.Active(); }},
      {&none, "XQuote", [](TXDS& d) { d.Quote("t"); }},
      {&none, "XFieldByName", [](TXDS& d) { d.fieldbyname("f"); }},
      {&none, "XParamByName", [](TXDS& d) { d.parambyname("p"); }},
      {&none, "XFindField", [](TXDS& d) { d.findfield("f"); }},
      {&none, "XAssignParam", [](TXDS& d) { d.AssignParam(1, "v", "c"); }},
      {&none, "XStoredProcExec", [](TXDS& d) { d.StoredProcExec("sp", "", ""); }},
      {&none, "XWriteMemo", [](TXDS& d) { d.WriteMemo("f", "t", "1=1", "file"); }},
      {&none, "XReadBlob", [](TXDS& d) { d.ReadBlob("f", "file"); }},
      {&none, "XWriteStream", [&stm](TXDS& d) { d.WriteStream("f", "t", "1=1", stm, true); }},
  };
  // Each call raises the same sentence with its own operation name, spelled in the mixed case
  // listed above.
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf([&] { c.call(*c.ds); }),
              std::string("Operation ") + c.op + " is not available for this dataset");
  }
  // Unlike a bound dataset, no field list exists without an ado or dbx query.
  EXPECT_EQ(none.Fields(), nullptr);
}

TEST_F(XDSTest, RemoteOpenBuildsTheRequestDocument) {
  // These four settings become the root element's zlmapp, sessionid and url attributes; trace is
  // written as false.
  gf.RemoteLogin = true;
  gf.AppName = "app";
  gf.SessionId = "s1";
  gf.URL = "http://host/ws";
  std::vector<std::string> sent;
  // The transport is process-wide; the previous one is kept and restored at the end so later tests
  // get it back.
  TXRemoteTransport previous = TXDS::SetRemoteTransport([&](const std::string& xml) {
    sent.push_back(xml);
    return std::vector<uint8_t>();
  });
  // With remote login and no driver, no dbx query is made, and backend field lookups stay refused.
  TXDS& ds = make("");
  EXPECT_EQ(ds.Dbx, nullptr);
  EXPECT_EQ(messageOf([&] { ds.fieldbyname("f"); }), "Operation XFieldByName is not available for this dataset");
  ds.SetBuffered(true);
  // The quotes and <&> check that the SQL is escaped in the request and read back intact.
  ds.CDS->SetCommandText("select a from t where b = '<&>'");
  ds.pnode.addChild("p1").setText("v1");
  ds.open();
  ASSERT_EQ(sent.size(), 1u);
  XmlDocument doc = XmlDocument::parse(sent[0]);
  XmlNode root = doc.documentElement();
  EXPECT_EQ(root.nodeName(), "root");
  EXPECT_NE(sent[0].find("<root zlmapp=\"app\" sessionid=\"s1\" url=\"http://host/ws\" trace=\"false\">"),
            std::string::npos);
  // Parsing recovers the exact SQL text, so the request held it as well-formed XML.
  EXPECT_EQ(root.findChild("sql").text(), "select a from t where b = '<&>'");
  EXPECT_EQ(root.findChild("params").findChild("p1").text(), "v1");
  ASSERT_GE(cap.trace.size(), 3u);
  const size_t n = cap.trace.size();
  // open traces, in order, a banner, the SQL, the request document and a timing line starting
  // "Time elapsed = ".
  EXPECT_EQ(cap.trace[n - 4], ">>Calling web service Getcds");
  EXPECT_EQ(cap.trace[n - 3], "select a from t where b = '<&>'");
  EXPECT_EQ(cap.trace[n - 2], sent[0]);
  EXPECT_EQ(cap.trace[n - 1].rfind("Time elapsed = ", 0), 0u);
  // An empty reply loads nothing, so the client dataset stays closed.
  EXPECT_FALSE(ds.CDS->Active());

  // The default transport answers with an empty reply.
  TXDS::SetRemoteTransport(nullptr);
  // With the default transport, open gets an empty reply and must not raise.
  ds.open();
  TXDS::SetRemoteTransport([](const std::string&) { return std::vector<uint8_t>{1, 2, 3}; });
  // Three arbitrary bytes cannot be read as a reply, and open reports that in its error message.
  EXPECT_NE(messageOf([&] { ds.open(); }).find("cannot be read"), std::string::npos);
  TXDS::SetRemoteTransport(previous);
}

TEST_F(XDSTest, LoginDateCheck) {
  // Login at 23:00 on 10 March 2024: a server time later that evening keeps the session, one just
  // after midnight ends it, and in service mode the server is never asked.
  const TDateTime login = EncodeDateTime(2024, 3, 10, 23, 0, 0, 0);
  const struct {
    TDateTime server;
    bool service;
    bool ends;
  } cases[] = {
      {EncodeDateTime(2024, 3, 10, 23, 59, 0, 0), false, false},
      {EncodeDateTime(2024, 3, 11, 0, 1, 0, 0), false, true},
      {EncodeDateTime(2024, 3, 11, 0, 1, 0, 0), true, false},
  };
  for (const auto& c : cases) {
    TXDS& ds = make("dbx");
    int calls = 0;
    // The server time is asked while SysCrossDate is false, and the flag must be true again
    // afterwards.
    conns_.back()->rec.ServerDateTime = [&] { ++calls; EXPECT_FALSE(gf.SysCrossDate); return c.server; };
    gf.IsService = c.service;
    gf.SysCrossDate = true;
    gf.AppVarsLoadDateTime = login;
    ClearDialogLog();
    // Dialog log and Application are process-wide, so each case starts empty to count only its own
    // dialog and termination.
    Application.Reset();
    ds.CheckLoginDate();
    EXPECT_EQ(calls, c.service ? 0 : 1);
    EXPECT_TRUE(gf.SysCrossDate);
    EXPECT_EQ(Application.Terminated(), c.ends);
    const auto shown = DialogLog();
    ASSERT_EQ(shown.size(), c.ends ? 1u : 0u);
    if (c.ends) {
      // The login date is shown in the fixture's day-month-year layout.
      EXPECT_EQ(shown[0].Text, "Logged in Zelmor on 10/03/2024. Needs to login again...");
    }
  }
  // Leaves the shared Application and service flag as other tests expect them.
  Application.Reset();
  gf.IsService = false;
}

// ---- value holders ----

TEST_F(XDSTest, FieldHolderIsOneObjectFilledFromTheBackend) {
  TXDS& ds = make("dbx");
  // One row: a = 7, b = "text", and n is null.
  script->result({{"a", db::FieldType::ftInteger}, {"b", db::FieldType::ftString, 10}, {"n", db::FieldType::ftString}},
                 {{"7", "text", std::nullopt}});
  ds.SetSqlText("select a, b, n from t");
  ds.open();
  TXField* fa = ds.fieldbyname("a");
  EXPECT_EQ(fa->AsInteger(), 7);
  EXPECT_EQ(fa->DataType, ftInteger);
  TXField* fb = ds.fieldbyname("b");
  // fieldbyname hands out one holder per dataset; each lookup refills it, so fa now shows column
  // b.
  EXPECT_EQ(fa, fb);
  EXPECT_EQ(fa->name, "b");
  EXPECT_EQ(fa->value, "text");
  // A null field.
  TXField* fn = ds.fieldbyname("n");
  // A null reads as empty text, zero, and 1 January 1900 as a date or date-time.
  EXPECT_EQ(fn->AsString(), "");
  EXPECT_EQ(fn->AsInteger(), 0);
  EXPECT_EQ(fn->AsFloat(), 0);
  EXPECT_EQ(fn->AsDate(), EncodeDate(1900, 1, 1));
  EXPECT_EQ(fn->AsDateTime(), EncodeDate(1900, 1, 1));
  // An unknown name: the backend's error; the holder keeps the name and former value.
  EXPECT_THROW(ds.fieldbyname("zz"), EDatabaseError);
  // The name is stored before the backend lookup fails; the value stays the empty text from n.
  EXPECT_EQ(fn->name, "zz");
  EXPECT_EQ(fn->value, "");
  // findfield of an absent field leaves the holder alone.
  ds.fieldbyname("b");
  EXPECT_EQ(ds.findfield("nope"), nullptr);
  EXPECT_EQ(fb->name, "b");
  // Lookup ignores case: "A" finds column a and refills the holder with its text "7".
  EXPECT_EQ(ds.findfield("A"), fb);
  EXPECT_EQ(fb->value, "7");
}

TEST_F(XDSTest, HolderConversions) {
  // A holder with no dataset behind it, so typed writes have nowhere to go.
  TXField f(&gf, nullptr);
  // Text by its rule; a boolean field also by its own "True".
  const struct {
    TFieldType type;
    const char* text;
    bool boolean;
  } booleans[] = {{ftString, "t", true},      {ftString, "T", true},      {ftString, "true", false},
                  {ftString, "1", false},     {ftString, "", false},      {ftString, "f", false},
                  {ftBoolean, "True", true},  {ftBoolean, "False", false}, {ftBoolean, "t", true},
                  {ftBoolean, "", false},     {ftSmallint, "1", false}};
  for (const auto& c : booleans) {
    f.DataType = c.type;
    f.value = c.text;
    // Text "t" or "T" is True for any type, and a boolean field's "True" is too; "true", "1" and a
    // smallint's "1" are not.
    EXPECT_EQ(f.AsBoolean(), c.boolean) << c.text << " of type " << c.type;
  }
  f.DataType = ftUnknown;
  f.value = "12.5";
  // "12.5" is no integer, but reads as a float.
  EXPECT_THROW(f.AsInteger(), EConvertError);
  EXPECT_EQ(f.AsFloat(), 12.5);
  f.value = "x";
  EXPECT_THROW(f.AsFloat(), EConvertError);
  // A text that is no date: the conversion error naming the field or parameter.
  f.name = "d";
  EXPECT_EQ(messageOf([&] { f.AsDate(); }), "'x' is not a valid date (field d)");
  EXPECT_EQ(messageOf([&] { f.AsDateTime(); }), "'x' is not a valid date and time (field d)");
  EXPECT_THROW(f.AsDate(), EConvertError);
  // A parameter holder names itself "parameter" in the message, where a field says "field".
  TXParam q(&gf, nullptr);
  q.name = "p";
  q.value = "24:00:00";
  EXPECT_EQ(messageOf([&] { q.AsDateTime(); }), "'24:00:00' is not a valid date and time (parameter p)");
  f.value = "05/06/2024 10:11:12";
  // Read day first under the fixture's settings: 05/06/2024 is 5 June.
  EXPECT_EQ(f.AsDateTime(), EncodeDateTime(2024, 6, 5, 10, 11, 12, 0));
  // Without a write-through, typed writes fail after storing the text; AsBoolean never writes through.
  EXPECT_EQ(messageOf([&] { f.SetAsInteger(42); }), "Operation XSetValue is not available for this dataset");
  EXPECT_EQ(f.value, "42");
  // SetAsBoolean stores "t" or "f" and raises nothing, even without a write-through.
  f.SetAsBoolean(true);
  EXPECT_EQ(f.value, "t");
  f.SetAsBoolean(false);
  EXPECT_EQ(f.value, "f");

  std::vector<std::pair<std::string, std::string>> writes;
  TXParam p(&gf, nullptr);
  p.name = "p";
  p.XSetValue = [&](const std::string& n, const std::string& v) { writes.emplace_back(n, v); };
  p.XSetTypedValue = [&](const std::string& n, const db::Value& v) {
    writes.emplace_back(n, testsupport::describeValue(v));
  };
  // The float, integer and string writes show their text; the date write arrives as a typed
  // date-time value, and AsDate shows the 12:00 time of day was dropped.
  p.SetAsFloat(1.5);
  p.SetAsInteger(-3);
  p.SetAsDate(EncodeDateTime(2024, 2, 29, 12, 0, 0, 0));
  EXPECT_EQ(p.AsDate(), EncodeDate(2024, 2, 29));
  p.SetAsString("s");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"p", "1.5"}, {"p", "-3"}, {"p", "dt:45351"}, {"p", "s"}};
  EXPECT_EQ(writes, expected);
}

TEST_F(XDSTest, DateTimeWritesUseTheDialect) {
  // ":value" in this template is replaced by the date-time text written in the day-month-year
  // layout.
  gf.DbDateString = "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')";
  TXDS& ds = make("dbx");
  ds.SetSqlText("select * from t where d = :d");
  const TDateTime dt = EncodeDateTime(2024, 1, 2, 3, 4, 5, 0);
  TXParam* p = ds.parambyname("d");
  p->SetAsDateTime(dt);
  // 2 Jan 2024 03:04:05 becomes '02/01/2024 03:04:05' inside the template.
  EXPECT_EQ(p->value, "to_timestamp('02/01/2024 03:04:05','dd/mm/yyyy hh24:mi:ss')");
  // The backend parameter holds the date itself, never SQL or a bare date text.
  const TParam& bp = ds.Dbx->Params().ParamByName("d");
  EXPECT_EQ(bp.DataType, ftDateTime);
  EXPECT_EQ(bp.Value().kind, db::Value::Kind::DateTime);
  EXPECT_EQ(bp.AsDateTime(), dt);
  // A plain date keeps just the date text, and the backend parameter holds midnight of that day.
  p->SetAsDate(dt);
  EXPECT_EQ(p->value, "02/01/2024");
  EXPECT_EQ(ds.Dbx->Params().ParamByName("d").AsDateTime(), EncodeDate(2024, 1, 2));
  // A float write also changes the backend parameter's kind.
  p->SetAsFloat(12.5);
  EXPECT_EQ(p->value, "12.5");
  EXPECT_EQ(ds.Dbx->Params().ParamByName("d").Value().kind, db::Value::Kind::Float);
  EXPECT_EQ(ds.parambyname("d")->AsFloat(), 12.5);

  // A field takes the date text alone; a query's fields refuse the write.
  script->result({{"d", db::FieldType::ftDateTime}}, {{"2024-01-02 03:04:05"}});
  ds.SetSqlText("select d from t");
  ds.open();
  TXField* f = ds.fieldbyname("d");
  // The backend's ISO text is shown in the day-month-year layout.
  EXPECT_EQ(f->value, "02/01/2024 03:04:05");
  // The holder stores the new text first; the query's field then refuses the write.
  EXPECT_THROW(f->SetAsDateTime(EncodeDateTime(2025, 5, 6, 7, 8, 9, 0)), EDatabaseError);
  EXPECT_EQ(f->value, "06/05/2025 07:08:09");
}

TEST_F(XDSTest, AdoDateTimeFieldsUseTheProcessLayout) {
  TXDS& ds = make("ado", "ms sql");
  // A numeric column with precision 10 and scale 2; its text "12.50" should read as 12.5.
  script->result({{"d", db::FieldType::ftDateTime}, {"n", db::FieldType::ftFMTBcd, 0, 10, 2}},
                 {{"2024-07-08 09:10:11", "12.50"}});
  ds.SetSqlText("select d, n from t");
  ds.open();
  EXPECT_EQ(ds.fieldbyname("d")->value, "08/07/2024 09:10:11");
  EXPECT_EQ(ds.fieldbyname("d")->DataType, ftDateTime);
  EXPECT_EQ(ds.fieldbyname("n")->DataType, ftFloat);  // EnableBCD off
  EXPECT_EQ(ds.fieldbyname("n")->AsFloat(), 12.5);
  // The server's own text of a value no date text shows stays as it is.
  script->result({{"d", db::FieldType::ftDateTime}}, {{"infinity"}});
  ds.close();
  ds.open();
  EXPECT_EQ(ds.fieldbyname("d")->value, "infinity");
  // The kept server text still fails as a date-time and names the field.
  EXPECT_EQ(messageOf([&] { ds.fieldbyname("d")->AsDateTime(); }), "'infinity' is not a valid date and time (field d)");
}
