// The editing buffer, the insert and update statements of every backend form,
// the record search and the delete: statement texts over the recording
// driver, and the same rows written, found and deleted on the test servers.
#include <typeinfo>

#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "DataSet.h"
#include "RecordingDriver.h"
#include "XDSTestUtil.h"
#include "uXDS.h"

using testsupport::DriverScript;
using testsupport::ScopedRecordingDrivers;
using xdstest::Capture;
using xdstest::OwnedConnection;
using xdstest::uniqueName;

namespace {

// Date templates of the dialects, as the manager sets them.
const char* DateTemplate(const std::string& dbType) {
  // Each dialect wraps the placeholder :value in its own conversion. Any dbType not named here,
  // including "postgre", falls through to the to_timestamp form on the last line.
  if (dbType == "ms sql") return "CONVERT(VARCHAR(23), ':value', 101)";
  if (dbType == "access") return "format(':value', 'dd/mm/yyyy hh:nn:ss')";
  if (dbType == "mysql") return "date_format(':value', '%Y-%m-%d %T')";
  if (dbType == "oracle") return "to_date(':value','dd/mm/yyyy hh24:mi:ss')";
  return "to_timestamp(':value','dd/mm/yyyy hh24:mi:ss')";
}

// The outcome of raisedBy. When nothing was raised, any stays false and both strings stay empty,
// so a case can compare type with "" to mean "the statement ran".
struct Raised {
  std::string message;
  std::string type;  // the class of what was raised
  bool any = false;
};

// Runs f and records only exceptions derived from Exception; anything else passes through to the
// test. The class is matched exactly by typeid, so a class derived from one of the four names is
// reported as "other".
Raised raisedBy(const std::function<void()>& f) {
  Raised r;
  try {
    f();
  } catch (const Exception& e) {
    r.message = e.Message;
    r.type = typeid(e) == typeid(EConvertError)           ? "EConvertError"
             : typeid(e) == typeid(db::EDriverError) ? "EDriverError"
             : typeid(e) == typeid(EStatementInDoubt) ? "EStatementInDoubt"
             : typeid(e) == typeid(Exception)        ? "Exception"
                                                     : "other";
    r.any = true;
  }
  return r;
}

// Removes a single trailing "\r\n" only. "execute x\r\n" becomes "execute x", a lone "\n" stays,
// and the "\r\n where" inside an update text is untouched.
std::string chopLineEnd(std::string s) {
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  return s;
}

// Fixture for the statement tests. Every dataset shares one gf, one Capture and one recording
// script, so a setting changed on gf reaches all datasets of the test.
class XDSEditTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so saved_ copies the global FormatSettings before the
  // body replaces it with the day-month-year settings.
  XDSEditTest() : saved_(FormatSettings), gf(testsupport::DmySettings()), cap(gf) {
    FormatSettings = testsupport::DmySettings();
    gf.ShortDateFormat = testsupport::DmySettings();
    // The default separator is ".". submitRow switches it to "," for the rest of the test that
    // calls it.
    gf.LocDecimalSeparator = ".";
  }
  ~XDSEditTest() override {
    // Clearing sets_ in the body destroys every dataset while its connection and the test's
    // FormatSettings still exist, before the settings are restored.
    sets_.clear();
    FormatSettings = saved_;
  }

  OwnedConnection& record(const std::string& driver, const std::string& dbType) {
    // Connections live behind unique_ptr, so the returned reference stays valid when the vector
    // grows.
    conns_.push_back(std::make_unique<OwnedConnection>(driver, dbType));
    return *conns_.back();
  }
  TXDS& dataset(OwnedConnection& c) {
    // Names run "xe0", "xe1", … in creation order, so every dataset of one test has its own name.
    // Each dataset gets the connection and the shared gf.
    sets_.push_back(std::make_unique<TXDS>("xe" + std::to_string(sets_.size()), nullptr, c.get(), &gf));
    return *sets_.back();
  }
  // A dataset over the recording driver; dbType also picks the date template.
  TXDS& fake(const std::string& driver, const std::string& dbType) {
    // The recording drivers are installed on first use and kept for the whole test. Every fake
    // dataset therefore writes into the same script->log and takes replies from the same queue.
    if (!drivers_) drivers_ = std::make_unique<ScopedRecordingDrivers>(script);
    OwnedConnection& c = record(driver, dbType);
    // The dbx driver name is "postgresql" even for the mysql and oracle cases. Those cases still
    // produce their own statement forms, so the form follows the dbType given to the connection.
    if (c.rec.dbx) c.rec.dbx->DriverName = "postgresql";
    if (c.rec.ado) c.rec.ado->ConnectionString = "DSN=fake";
    // gf is shared, so the last fake call sets the date template for every dataset of the test.
    gf.DbDateString = DateTemplate(dbType);
    return dataset(c);
  }
  // The statements the driver received, without their final line end.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    // rfind(prefix, 0) == 0 is a prefix test. Only "execute " and "direct " entries count, and any
    // other log entries are ignored.
    for (const auto& l : script->log)
      if (l.rfind("execute ", 0) == 0 || l.rfind("direct ", 0) == 0) out.push_back(chopLineEnd(l));
    return out;
  }

  // A small row: a quote, a number with the locale's comma, a date, an empty
  // text, an empty number and an empty date.
  void submitRow(TXDS& ds) {
    // "2,5" below parses only with "," as the separator. The expected texts show it written as 2.5
    // whatever the separator.
    gf.LocDecimalSeparator = ",";
    // Names are written lower-cased ("QTY" becomes qty), and the quote is doubled in literal text
    // ('it''s').
    ds.Submit("Name", "it's", "c");
    ds.Submit("QTY", "2,5", "n");
    // The upper-case "D" is accepted like "d".
    ds.Submit("d", "16/12/2026 10:11:12", "D");
    // The three empty values come out differently. Empty text is null in an insert but '' in a
    // literal update, an empty number is 0, and an empty date is null.
    ds.Submit("note", "", "c");
    ds.Submit("cnt", "", "n");
    ds.Submit("gone", "", "d");
  }

  // The global settings as they were before the fixture changed them.
  TFormatSettings saved_;
  TGeneralFunctions gf;
  // Collects what gf traces and logs; tests read it through traced() and log().
  Capture cap;
  // The shared driver script: queued failures and result sets, and the log of what the driver
  // received.
  std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
  std::unique_ptr<ScopedRecordingDrivers> drivers_;
  std::vector<std::unique_ptr<OwnedConnection>> conns_;  // outlive their datasets
  // Datasets in creation order; the destructor clears them first.
  std::vector<std::unique_ptr<TXDS>> sets_;
};

}  // namespace

// ---- statement texts ----

TEST_F(XDSEditTest, LiteralStatementTextsPerBackend) {
  // The column list is lower case although submitRow submits "Name" and "QTY".
  const std::string cols = "(name,qty,d,note,cnt,gone)";
  // SQL Server quotes the table in double quotes and writes the date month first. Access and
  // PostgreSQL leave the table bare and keep the day-first text inside their template.
  const struct {
    const char* driver;
    const char* dbType;
    std::string insert;
    std::string update;
  } cases[] = {
      {"ado", "ms sql",
       "insert into \"t\" " + cols +
           " values ('it''s',2.5,CONVERT(VARCHAR(23), '12/16/2026 10:11:12', 101),null,0,null)",
       "update \"t\" set name='it''s',qty=2.5,d=CONVERT(VARCHAR(23), '12/16/2026 10:11:12', 101),note='',cnt=0,"
       "gone=null\r\n where id = 1"},
      {"ado", "access",
       "insert into t " + cols + " values ('it''s',2.5,format('16/12/2026 10:11:12', 'dd/mm/yyyy hh:nn:ss'),null,0,null)",
       "update t set name='it''s',qty=2.5,d=format('16/12/2026 10:11:12', 'dd/mm/yyyy hh:nn:ss'),note='',cnt=0,"
       "gone=null\r\n where id = 1"},
      {"dbx", "postgre",
       "insert into t " + cols +
           " values ('it''s',2.5,to_timestamp('16/12/2026 10:11:12','dd/mm/yyyy hh24:mi:ss'),null,0,null)",
       "update t set name='it''s',qty=2.5,d=to_timestamp('16/12/2026 10:11:12','dd/mm/yyyy hh24:mi:ss'),note='',"
       "cnt=0,gone=null\r\n where id = 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.driver) + " " + k.dbType);
    TXDS& ds = fake(k.driver, k.dbType);
    // Clearing after fake() drops whatever the earlier iterations left, so sent() holds only this
    // iteration's statements.
    script->log.clear();
    submitRow(ds);
    ds.insert("t");
    // The insert emptied the buffer, so the row is submitted again for the update.
    submitRow(ds);
    ds.update("t", "id = 1");
    EXPECT_EQ(sent(), (std::vector<std::string>{"execute " + k.insert, "execute " + k.update}));
    // The trace keeps the trailing "\r\n" that sent() removes.
    EXPECT_TRUE(cap.traced(k.insert + "\r\n"));
    EXPECT_TRUE(cap.traced(k.update + "\r\n"));
    // Both statements ran, so the buffer is empty: a third one runs nothing.
    script->log.clear();
    ds.insert("t");
    EXPECT_TRUE(sent().empty());
  }
}

// On dbx, mysql and oracle take the parameter form unbuffered, while postgre does so only in
// buffered mode. The unbuffered postgre case is the literal form of the previous test.
TEST_F(XDSEditTest, ParameterStatementTextsPerBackend) {
  // Placeholders in field order, each once, the values beside them by position;
  // an empty text or date is null without a parameter, an empty number 0.
  const std::string params = " ['it's'|2.5|'2026-12-16 10:11:12'|0]";
  const struct {
    const char* dbType;
    bool buffered;
    std::string insert;
    std::string update;
  } cases[] = {
      {"mysql", false,
       "insert into t (name,qty,d,note,cnt,gone) values ($1,$2,date_format($3, '%Y-%m-%d %T'),null,$4,null)\r\n" +
           params,
       "update t set name=$1,qty= $2,d=date_format($3, '%Y-%m-%d %T'),note=null,cnt= $4,gone=null\r\n where id = "
       "1\r\n" + params},
      {"oracle", false,
       "insert into t (name,qty,d,note,cnt,gone) values ($1,$2,to_date($3,'dd/mm/yyyy hh24:mi:ss'),null,$4,null)\r\n"
       " ['it's'|2.5|'16/12/2026 10:11:12'|0]",
       "update t set name=$1,qty= $2,d=to_date($3,'dd/mm/yyyy hh24:mi:ss'),note=null,cnt= $4,gone=null\r\n where id "
       "= 1\r\n ['it's'|2.5|'16/12/2026 10:11:12'|0]"},
      // Buffered mode builds the parameter lists on PostgreSQL too.
      {"postgre", true,
       "insert into t (name,qty,d,note,cnt,gone) values ($1,$2,to_timestamp($3,'dd/mm/yyyy hh24:mi:ss'),null,$4,null)"
       "\r\n ['it's'|2.5|'16/12/2026 10:11:12'|0]",
       "update t set name=$1,qty= $2,d=to_timestamp($3,'dd/mm/yyyy hh24:mi:ss'),note=null,cnt= $4,gone=null where id "
       "= 1\r\n ['it's'|2.5|'16/12/2026 10:11:12'|0]"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.dbType) + (k.buffered ? " buffered" : ""));
    TXDS& ds = fake("dbx", k.dbType);
    // Buffered mode changes the update text: its where clause follows without a line break.
    if (k.buffered) ds.SetBuffered(true);
    script->log.clear();
    submitRow(ds);
    ds.insert("t");
    submitRow(ds);
    ds.update("t", "id = 1");
    EXPECT_EQ(sent(), (std::vector<std::string>{"execute " + k.insert, "execute " + k.update}));
  }
}

TEST_F(XDSEditTest, UnicodePrefixAndGeneratedInsert) {
  TXDS& ds = fake("ado", "ms sql");
  // The prefix goes before each text literal only; the empty number stays a bare 0. It applies to
  // the insert and to the update.
  gf.MsSql_Unicode_Char = "N";
  ds.Submit("name", "it's", "c");
  ds.Submit("qty", "", "n");
  // An empty condition leaves out the where clause and its line break.
  ds.update("t", "");
  ds.Submit("name", "it's", "c");
  ds.Submit("qty", "", "n");
  ds.insert("t");
  EXPECT_EQ(sent(), (std::vector<std::string>{"execute update \"t\" set name=N'it''s',qty=0",
                                              "execute insert into \"t\" (name,qty) values (N'it''s',0)"}));
  // gf is shared, so the prefix is cleared before the next dataset is made.
  gf.MsSql_Unicode_Char.clear();

  // The generated insert: the table as given, numbers with ".", the buffer kept.
  TXDS& p = fake("dbx", "postgre");
  submitRow(p);
  const std::string expected =
      "insert into T1 (name,qty,d,note,cnt,gone) values ('it''s',2.5,to_timestamp('16/12/2026 10:11:12',"
      "'dd/mm/yyyy hh24:mi:ss'),null,0,null);";
  // The second call gives the same text, so generating the query does not consume the buffer.
  EXPECT_EQ(p.GenerateInsertQuery("T1"), expected);
  EXPECT_EQ(p.GenerateInsertQuery("T1"), expected);
  // An empty buffer: both lists empty, nothing cut from them.
  p.ClearEdit();
  EXPECT_EQ(p.GenerateInsertQuery("t"), "insert into t () values ();");
}

TEST_F(XDSEditTest, SubmitKeepsOneFieldPerNameAndConvertsDates) {
  TXDS& ds = fake("dbx", "postgre");
  // Names match without regard to case. The third Submit replaces the first field's value and type
  // in its original place, so mixedcase stays first and 7 is written bare as a number.
  ds.Submit("MixedCase", "1", "c");
  ds.Submit("other", "x", "c");
  ds.Submit("MIXEDCASE", "7", "N");
  EXPECT_EQ(ds.GenerateInsertQuery("t"), "insert into t (mixedcase,other) values (7,'x');");

  // A date that does not parse: the conversion error, the buffer unchanged.
  const Raised r = raisedBy([&] { ds.Submit("other", "31/02/2026", "d"); });
  EXPECT_EQ(r.type, "EConvertError");
  EXPECT_EQ(ds.GenerateInsertQuery("t"), "insert into t (mixedcase,other) values (7,'x');");
  // An empty type letter is rejected with the same conversion error.
  EXPECT_EQ(raisedBy([&] { ds.Submit("x", "1", ""); }).type, "EConvertError");

  // SQL Server holds the date month first.
  TXDS& ms = fake("ado", "ms sql");
  // A bare quoted placeholder shows the converted text itself. Day 3 of month 4, submitted day
  // first, is written 04/03.
  gf.DbDateString = "':value'";
  ms.Submit("d", "03/04/2026", "d");
  ms.Submit("e", "", "d");
  EXPECT_EQ(ms.GenerateInsertQuery("t"), "insert into t (d,e) values ('04/03/2026',null);");
}

TEST_F(XDSEditTest, AppendEditPostAndClearEdit) {
  TXDS& ds = fake("dbx", "postgre");
  // Append names the table for a later Post; Edit below names the table and the condition.
  ds.Append("ta");
  ds.Submit("a", "1", "n");
  ds.Submit("b", "x", "c");
  EXPECT_EQ(ds.GetTable(), "ta");
  // Post runs the insert and ends the append, so the next Post needs a new Append or Edit.
  ds.Post();
  ds.Edit("tb", "id = 2");
  ds.Submit("a", "3", "n");
  ds.Post();
  // Values submitted before Append are lost; Post with nothing started runs nothing.
  ds.Submit("a", "4", "n");
  ds.Post();
  // ClearEdit ends an append: a later Post has no table to insert into.
  ds.Append("tc");
  ds.ClearEdit();
  ds.Submit("a", "5", "n");
  ds.Post();
  EXPECT_EQ(sent(), (std::vector<std::string>{"execute insert into ta (a,b) values (1,'x')",
                                              "execute update tb set a=3\r\n where id = 2"}));
  // After ClearEdit no table remains.
  EXPECT_EQ(ds.GetTable(), "");
  // The last Post ran nothing and still left the buffer empty, so the value 5 is gone.
  EXPECT_EQ(ds.GenerateInsertQuery("t"), "insert into t () values ();");
}

// Only Access quotes the table here, unlike insert and update where only SQL Server does. With
// lowercase_tablenames, MySQL lower-cases the table but leaves the condition as given.
TEST_F(XDSEditTest, SearchAndDeleteTexts) {
  const struct {
    const char* driver;
    const char* dbType;
    bool lower;
    std::string find;
    std::string del;
  } cases[] = {
      {"ado", "access", false, "select * from \"Tab\" where Id = 1", "delete from \"Tab\" where Id = 1"},
      {"ado", "ms sql", false, "select * from Tab where Id = 1", "delete from Tab where Id = 1"},
      {"dbx", "mysql", true, "select * from tab where Id = 1", "delete from tab where Id = 1"},
      {"dbx", "postgre", false, "select * from Tab where Id = 1", "delete from Tab where Id = 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.driver) + " " + k.dbType);
    TXDS& ds = fake(k.driver, k.dbType);
    gf.lowercase_tablenames = k.lower;
    script->log.clear();
    // One queued row makes FindRecord true; the empty result on the next call makes it false. Each
    // search still sends its select.
    script->result({{"id", db::FieldType::ftInteger}}, {{"1"}});
    EXPECT_TRUE(ds.FindRecord("Tab", "Id = 1"));
    script->result({{"id", db::FieldType::ftInteger}}, {});
    EXPECT_FALSE(ds.FindRecord("Tab", "Id = 1"));
    ds.DeleteRecord("Tab", "Id = 1");
    EXPECT_EQ(sent(), (std::vector<std::string>{"execute " + k.find, "execute " + k.find, "execute " + k.del}));
    // SqlText holds the last statement with its line end.
    EXPECT_EQ(ds.SqlText(), k.del + "\r\n");
  }
  // Reset because gf outlives the loop and reaches the dataset made next.
  gf.lowercase_tablenames = false;
  // An empty condition deletes every row.
  TXDS& ds = fake("dbx", "postgre");
  script->log.clear();
  ds.DeleteRecord("t", "");
  EXPECT_EQ(sent(), std::vector<std::string>{"execute delete from t"});
}

// AddOrEdit first runs the search. When a row comes back it runs the update with the same
// condition, otherwise it runs the insert. Each write empties the buffer, so the second call
// carries only v=3.
TEST_F(XDSEditTest, AddOrEditSearchesThenWrites) {
  TXDS& ds = fake("dbx", "postgre");
  script->result({{"id", db::FieldType::ftInteger}}, {{"1"}});
  ds.Submit("v", "2", "n");
  ds.AddOrEdit("t", "id = 1");
  script->result({{"id", db::FieldType::ftInteger}}, {});
  ds.Submit("v", "3", "n");
  ds.AddOrEdit("t", "id = 1");
  EXPECT_EQ(sent(), (std::vector<std::string>{"execute select * from t where id = 1",
                                              "execute update t set v=2\r\n where id = 1",
                                              "execute select * from t where id = 1",
                                              "execute insert into t (v) values (3)"}));
}

TEST_F(XDSEditTest, EmptyBufferOnTheParameterFormRunsNothing) {
  TXDS& ds = fake("dbx", "oracle");
  // The unchanged value shows that no statement time was recorded when nothing ran.
  gf.dbtimetaken = 5;
  ds.insert("t");
  ds.update("t", "id = 1");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(gf.dbtimetaken, 5);
}

// ---- retry, savepoint and log rules of the literal form ----

TEST_F(XDSEditTest, LiteralRetryWithAndWithoutTheHook) {
  // With the hook, the insert is tried 9 times and the hook runs before each attempt, the first
  // included. Attempt n therefore sends key n, and the last sends 9. Without the hook there is one
  // attempt. Each attempt writes its own log line.
  for (bool hook : {true, false}) {
    SCOPED_TRACE(hook);
    TXDS& ds = fake("ado", "access");
    int calls = 0;
    if (hook) ds.BeforePost = [&](TComponent* sender) {
      EXPECT_EQ(sender, &ds);
      ++calls;
      ds.Submit("k", std::to_string(calls), "n");  // a fresh key for each attempt
    };
    script->log.clear();
    script->replies.clear();
    // Twelve queued failures outnumber the nine attempts, so every attempt fails.
    for (int i = 0; i < 12; ++i) script->fail(db::EDriverError("duplicate key"));
    ds.Submit("k", "0", "n");
    // Only log text written after this point is counted, so earlier iterations do not add lines.
    const size_t logBefore = cap.log().size();
    const Raised r = raisedBy([&] { ds.insert("t"); });
    EXPECT_EQ(r.type, "EDriverError");  // the caught error itself
    EXPECT_EQ(r.message, "duplicate key");
    const int attempts = hook ? 9 : 1;
    EXPECT_EQ(calls, hook ? 9 : 0);
    const std::vector<std::string> s = sent();
    ASSERT_EQ(s.size(), static_cast<size_t>(attempts));
    EXPECT_EQ(s.back(), "execute insert into t (k) values (" + std::string(hook ? "9" : "0") + ")");
    const std::string log = cap.log().substr(logBefore);
    size_t lines = 0;
    for (size_t p = log.find("LOG\\uXDS\\ainsert - duplicate key"); p != std::string::npos;
         p = log.find("LOG\\uXDS\\ainsert - duplicate key", p + 1))
      ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(attempts));
    // The buffer is kept for the caller.
    EXPECT_NE(ds.GenerateInsertQuery("t"), "insert into t () values ();");
  }
}

TEST_F(XDSEditTest, PostgresLiteralInsertInsideATransaction) {
  TXDS& ds = fake("dbx", "postgre");
  // An open transaction makes each attempt run between a savepoint and, on failure, a rollback to
  // it.
  conns_.back()->rec.dbx->Open();
  conns_.back()->rec.dbx->BeginTransaction();
  int calls = 0;
  ds.BeforePost = [&](TComponent*) {
    // Two failures are queued. The first attempt uses one, and clearing the queue at the second
    // hook call removes the other, so attempt two succeeds.
    if (++calls == 2) script->replies.clear();  // the second attempt succeeds
  };
  script->log.clear();
  script->fail(db::EDriverError("broken"));
  script->fail(db::EDriverError("broken"));
  ds.Submit("a", "1", "n");
  ds.update("t", "id = 1");
  EXPECT_EQ(sent(), (std::vector<std::string>{"direct savepoint a", "execute update t set a=1\r\n where id = 1",
                                              "direct rollback to a", "direct savepoint a",
                                              "execute update t set a=1\r\n where id = 1"}));
  EXPECT_NE(cap.log().find("LOG\\uXDS\\aupdate - broken"), std::string::npos);
}

TEST_F(XDSEditTest, BufferedWriteFollowsTheReconnectRule) {
  TXDS& ds = fake("dbx", "mysql");
  OwnedConnection& c = *conns_.back();
  int reconnects = 0;
  // Counts reconnects and reports each as successful.
  c.rec.ReConnectToDatabase = [&] {
    ++reconnects;
    return true;
  };
  ds.SetBuffered(true);
  gf.ReConnectDB = true;
  // The two errors carry the same message and codes. They differ only in whether the connection
  // went before or after the statement was sent.
  const db::EDriverError goneBefore = db::EDriverError::LostBeforeSending("server gone", "08S01", 2006);
  const db::EDriverError goneAfter = db::EDriverError::Lost("server gone", "08S01", 2006);
  const struct {
    db::EDriverError failure;
    bool raiseOnReconnect;
    int reconnects;
    std::string raised;  // empty: the statement ran in the end
    std::string type;
  } cases[] = {
      {goneBefore, false, 1, "", ""},
      {goneBefore, true, 1, "Network issue. Please try again.", "Exception"},
      // Sent before the connection went: maybe stored, so not run again.
      {goneAfter, false, 1,
       "The connection to the database was lost while the statement ran; it is not known whether the statement "
       "took effect, so it was not run again. The connection is restored. The error was: server gone",
       "EStatementInDoubt"},
      {db::EDriverError("Duplicate entry '1'", "23000", 1062), false, 0, "Duplicate entry '1'", "EDriverError"},
  };
  // Per case: a lost-before-send error reconnects once and runs the insert again (two sent). With
  // RaiseErrOnDBReconnect it reconnects once and raises the network message instead. A
  // lost-after-send error reconnects but does not rerun. A plain driver error raises as it is,
  // with no reconnect.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.failure.Message);
    script->log.clear();
    script->replies.clear();
    script->fail(k.failure);
    reconnects = 0;
    gf.RaiseErrOnDBReconnect = k.raiseOnReconnect;
    ds.Submit("a", "1", "n");
    const Raised r = raisedBy([&] { ds.insert("t"); });
    EXPECT_EQ(r.message, k.raised);
    EXPECT_EQ(r.type, k.type);
    EXPECT_EQ(reconnects, k.reconnects);
    // The flag is false after every insert, whatever it was set to.
    EXPECT_FALSE(gf.RaiseErrOnDBReconnect);
    EXPECT_EQ(sent().size(), k.raised.empty() ? 2u : 1u);
    EXPECT_NE(cap.log().find("LOG\\uXDS\\cinsert - " + k.failure.Message), std::string::npos);
    // A failed insert keeps the buffer, so it is cleared before the next case submits again.
    ds.ClearEdit();
  }
  gf.ReConnectDB = false;
}

TEST_F(XDSEditTest, AccessDeleteIsAttempted99Times) {
  for (const char* dbType : {"access", "ms sql"}) {
    SCOPED_TRACE(dbType);
    TXDS& ds = fake("ado", dbType);
    script->log.clear();
    script->replies.clear();
    // 120 failures exceed the 99 attempts Access makes, each with a log line. SQL Server makes one
    // attempt and writes no such line.
    for (int i = 0; i < 120; ++i) script->fail(db::EDriverError("locked"));
    const size_t logBefore = cap.log().size();
    EXPECT_EQ(raisedBy([&] { ds.DeleteRecord("t", "id = 1"); }).message, "locked");
    const size_t expected = std::string(dbType) == "access" ? 99 : 1;
    EXPECT_EQ(sent().size(), expected);
    const std::string log = cap.log().substr(logBefore);
    size_t lines = 0;
    for (size_t p = log.find("\\uXDS\\DeleteRecord - locked"); p != std::string::npos;
         p = log.find("\\uXDS\\DeleteRecord - locked", p + 1))
      ++lines;
    EXPECT_EQ(lines, expected == 99 ? 99u : 0u);
  }
}

// ---- the remote backend ----

TEST_F(XDSEditTest, RemoteStatementsComeBackInTheException) {
  // No recording driver serves this connection. Each statement is returned as the message of what
  // it raises, the date is written as submitted with no template, and the update has no line break
  // before where.
  gf.RemoteLogin = true;
  OwnedConnection& c = record("", "");
  TXDS& ds = dataset(c);
  submitRow(ds);
  EXPECT_EQ(raisedBy([&] { ds.insert("t"); }).message,
            "insert into t (name,qty,d,note,cnt,gone) values ('it''s',2.5,16/12/2026 10:11:12,null,0,null)");
  EXPECT_EQ(raisedBy([&] { ds.update("t", "id = 1"); }).message,
            "update t set name='it''s',qty=2.5,d=16/12/2026 10:11:12,note='',cnt=0,gone=null where id = 1");
  EXPECT_EQ(raisedBy([&] { ds.DeleteRecord("t", "id = 1"); }).message, "delete from t where id = 1");
  EXPECT_TRUE(cap.traced("update t set name='it''s',qty=2.5,d=16/12/2026 10:11:12,note='',cnt=0,gone=null where id = 1"));

  // The search sends the statement it builds, not the client dataset's text.
  std::vector<std::string> requests;
  // SetRemoteTransport returns the transport it replaces, which is restored below. Returning no
  // bytes gives the search no row.
  TXRemoteTransport previous = TXDS::SetRemoteTransport([&](const std::string& xml) {
    requests.push_back(xml);
    return std::vector<uint8_t>();
  });
  ds.SetBuffered(true);
  // An unrelated command text on the client dataset, to show the search sends its own select.
  ds.CDS->SetCommandText("update other set x = 1");
  EXPECT_FALSE(ds.FindRecord("t", "id = 1"));
  TXDS::SetRemoteTransport(previous);
  ASSERT_EQ(requests.size(), 1u);
  const XmlNode root = XmlDocument::parse(requests[0]).documentElement();
  EXPECT_EQ(root.findChild("sql").text(), "select * from t where id = 1");
  // The search has no parameters, so the request carries no params element.
  EXPECT_TRUE(root.findChild("params").isNull());
  EXPECT_TRUE(cap.traced(">>Calling web service Getcds"));
  EXPECT_TRUE(cap.traced("select * from t where id = 1"));
  gf.RemoteLogin = false;
}

// ---- hostile values over the recording driver ----

TEST_F(XDSEditTest, HostileValuesNeverBecomeSql) {
  for (const char* driver : {"ado", "dbx"}) {
    for (const char* dbType : {"ms sql", "postgre", "oracle"}) {
      // Three pairs run: ado with ms sql, and dbx with postgre and with oracle.
      if (std::string(driver) == "ado" && std::string(dbType) != "ms sql") continue;
      if (std::string(driver) == "dbx" && std::string(dbType) == "ms sql") continue;
      SCOPED_TRACE(std::string(driver) + " " + dbType);
      TXDS& ds = fake(driver, dbType);
      // Every rejected number fails as a whole value. This includes leading spaces, a trailing
      // dot, hex, and values that overflow or underflow a double.
      gf.LocDecimalSeparator = ".";
      const std::string notANumber = "The value of field v is not a number";
      const struct {
        std::string value;
        const char* type;
        std::string error;
      } cases[] = {
          {"0;delete from t;--", "n", notANumber}, {"0,price=0", "n", notANumber}, {"1e5;", "n", notANumber},
          {" 1", "n", notANumber},                 {"1.", "n", notANumber},        {"0x10", "n", notANumber},
          // Numbers beyond a double's range.
          {"1e999", "n", notANumber}, {"-1e999", "n", notANumber}, {"1e400", "n", notANumber},
          {"1e-400", "n", notANumber}, {"1e2147483648", "n", notANumber},
          {std::string("a\0b", 3), "c", "The value of field v holds a NUL character"},
      };
      for (const auto& k : cases) {
        script->log.clear();
        ds.Submit("v", k.value, k.type);
        // The failed insert keeps the buffer, so the update checks the same value and fails the
        // same way. Nothing reaches the driver.
        const Raised ins = raisedBy([&] { ds.insert("t"); });
        EXPECT_EQ(ins.type, "EConvertError") << k.value;
        EXPECT_EQ(ins.message, k.error);
        const Raised upd = raisedBy([&] { ds.update("t", "id = 1"); });
        EXPECT_EQ(upd.message, k.error);
        EXPECT_TRUE(sent().empty()) << k.value;
        // Cleared because a failing write keeps its value for the next case.
        ds.ClearEdit();
      }
      // Numbers that are numbers.
      for (const char* n : {"-12", "+3.25", "1e-3", "7E+2", "0"}) {
        script->log.clear();
        ds.Submit("v", n, "n");
        // The Oracle parameter form puts a placeholder where the number would be, so the number
        // cannot be found after "values (".
        if (std::string(driver) == "dbx" && std::string(dbType) == "oracle") {
          ds.ClearEdit();  // the parameter form is covered on the servers
          continue;
        }
        ds.insert("t");
        ASSERT_EQ(sent().size(), 1u);
        // An accepted number appears exactly as submitted: "+3.25" and "7E+2" are not reformatted.
        EXPECT_NE(sent()[0].find(std::string("values (") + n + ")"), std::string::npos) << sent()[0];
      }
    }
  }
}

// ---- the same rows on the test servers ----

namespace {

struct ServerCase {
  std::string name;
  std::function<OwnedConnection&()> record;
  std::string dateTemplate;  // the server's own conversion of the dialect's date text
  std::string dateText;      // the select expression of d as text
  // Runs before the table is created, on the read dataset.
  std::string setup;         // run once on the connection first ("" for none)
  bool buffered = false;     // the writes through a buffered dataset
};

}  // namespace

class XDSEditServerTest : public XDSEditTest {
protected:
  // Runs a statement that returns no rows through the given dataset.
  void exec(TXDS& ds, const std::string& sql) {
    ds.SetSqlText(sql);
    ds.execsql();
  }
  // Reads the named fields of the first row only. When the query returns no row the result is an
  // empty vector.
  std::vector<std::string> row(TXDS& ds, const std::string& sql, const std::vector<std::string>& names) {
    ds.SetSqlText(sql);
    ds.open();
    std::vector<std::string> out;
    if (!ds.eof())
      for (const auto& n : names) out.push_back(ds.fieldbyname(n)->AsString());
    ds.close();
    return out;
  }

  // A dbExpress record on a test server ("postgre" or "mysql").
  ServerCase dbxCase(const testsupport::ServerSettings& server, const std::string& dbType, bool buffered) {
    // pg picks the driver name and the cast. The date template is the one the fake datasets use
    // for the same dbType.
    const bool pg = dbType == "postgre";
    return {dbType + (buffered ? " dbx buffered" : " dbx"),
            [this, server, dbType, pg]() -> OwnedConnection& {
              OwnedConnection& c = record("dbx", dbType);
              xdstest::pointDbx(*c.rec.dbx, pg ? "postgresql" : "mysql", server);
              return c;
            },
            DateTemplate(dbType), pg ? "cast(d as varchar(19))" : "cast(d as char(19))", "", buffered};
  }

  // Writes, finds, updates and deletes rows with hostile values; every value
  // reads back as it was, and nothing of them ran as SQL.
  void roundTrip(const ServerCase& k) {
    SCOPED_TRACE(k.name);
    OwnedConnection& c = k.record();
    gf.DbDateString = k.dateTemplate;
    gf.LocDecimalSeparator = ".";
    // A fresh name for each run, so runs on the same server do not share a table.
    const std::string t = uniqueName("xds_edit");
    // Reads go through a second dataset, so the writing dataset's buffer is never replaced by a
    // select.
    TXDS& r = dataset(c);  // reads and set-up
    TXDS& ds = dataset(c);  // the buffer
    if (k.buffered) ds.SetBuffered(true);
    if (!k.setup.empty()) exec(r, k.setup);
    exec(r, "drop table if exists " + t);
    exec(r, "create table " + t +
                 " (id int, name varchar(100), qty numeric(10,2), price numeric(10,2), d timestamp null, note varchar(20))");
    // The row id is appended to this text at each use.
    const std::string sel = "select name, qty, price, " + k.dateText + " as dt, note from " + t + " where id = ";
    const std::vector<std::string> cols = {"name", "qty", "price", "dt", "note"};

    // A plain row through AddOrEdit (no row yet: insert).
    ds.Submit("id", "1", "n");
    ds.Submit("name", "it's", "c");
    ds.Submit("qty", "2.5", "n");
    ds.Submit("price", "5", "n");
    ds.Submit("d", "16/12/2026 10:11:12", "d");
    ds.Submit("note", "", "c");
    ds.AddOrEdit(t, "id = 1");
    // The date reads back year first through the cast. The empty note reads back as "".
    EXPECT_EQ(row(r, sel + "1", cols), (std::vector<std::string>{"it's", "2.5", "5", "2026-12-16 10:11:12", ""}));
    EXPECT_TRUE(ds.FindRecord(t, "id = 1"));
    EXPECT_FALSE(ds.FindRecord(t, "id = 2"));

    // Texts that carry separators, marks, quotes and line breaks (a second row).
    const std::vector<std::string> texts = {"a~@#~b", "`", "a\nb", "x'); delete from " + t + "; --", "a\r\nb"};
    // The first pass inserts row 2; every later pass finds it and updates it. Each text must read
    // back unchanged, while the empty price reads 0 and the empty date reads "".
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      ds.Submit("id", "2", "n");
      ds.Submit("name", text, "c");
      ds.Submit("qty", "7", "n");
      ds.Submit("price", "", "n");
      ds.Submit("d", "", "d");
      ds.Submit("note", "n", "c");
      ds.AddOrEdit(t, "id = 2");
      EXPECT_EQ(row(r, sel + "2", cols), (std::vector<std::string>{text, "7", "0", "", "n"}));
    }

    // Hostile numbers: a conversion error naming the field, nothing changed.
    for (const std::string& hostile : {std::string("0;delete from ") + t + ";--", std::string("0,price=0")}) {
      ds.Submit("qty", hostile, "n");
      const Raised r = raisedBy([&] { ds.update(t, "id = 1"); });
      EXPECT_EQ(r.type, "EConvertError");
      EXPECT_EQ(r.message, "The value of field qty is not a number");
      ds.ClearEdit();
      ds.Submit("id", "3", "n");
      ds.Submit("qty", hostile, "n");
      EXPECT_EQ(raisedBy([&] { ds.insert(t); }).type, "EConvertError");
      ds.ClearEdit();
    }
    ds.Submit("name", std::string("a\0b", 3), "c");
    EXPECT_EQ(raisedBy([&] { ds.update(t, "id = 1"); }).message, "The value of field name holds a NUL character");
    ds.ClearEdit();
    // Row 1 unchanged and a count of 2 show that none of the rejected values ran.
    EXPECT_EQ(row(r, sel + "1", cols), (std::vector<std::string>{"it's", "2.5", "5", "2026-12-16 10:11:12", ""}));
    EXPECT_EQ(row(r, "select count(*) as n from " + t, {"n"}), std::vector<std::string>{"2"});

    // An update of the row, then the delete.
    ds.Edit(t, "id = 1");
    ds.Submit("qty", "-1.25", "n");
    ds.Submit("d", "01/02/2027 03:04:05", "d");
    ds.Post();
    EXPECT_EQ(row(r, sel + "1", cols), (std::vector<std::string>{"it's", "-1.25", "5", "2027-02-01 03:04:05", ""}));
    // The delete removes row 1 only; row 2 is still found.
    ds.DeleteRecord(t, "id = 1");
    EXPECT_FALSE(ds.FindRecord(t, "id = 1"));
    EXPECT_TRUE(ds.FindRecord(t, "id = 2"));
    exec(r, "drop table " + t);
  }
};

TEST_F(XDSEditServerTest, PostgresLiteralForm) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  roundTrip(dbxCase(*pg, "postgre", false));
}

TEST_F(XDSEditServerTest, MariaDbParameterForm) {
  auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  roundTrip(dbxCase(*my, "mysql", false));
}

TEST_F(XDSEditServerTest, BufferedParameterForm) {
  auto pg = testsupport::pgServer();
  KELDRUN_REQUIRE(pg, "PostgreSQL test server");
  auto my = testsupport::myServer();
  KELDRUN_REQUIRE(my, "MariaDB test server");
  roundTrip(dbxCase(*pg, "postgre", true));
  roundTrip(dbxCase(*my, "mysql", true));
}

TEST_F(XDSEditServerTest, OdbcDataSourcesThroughAdo) {
  auto pgDsn = testsupport::odbcPgDsn();
  KELDRUN_REQUIRE(pgDsn, "ODBC data source of the PostgreSQL test server");
  auto myDsn = testsupport::odbcMyDsn();
  KELDRUN_REQUIRE(myDsn, "ODBC data source of the MariaDB test server");
  auto ado = [&](const std::string& dsn, const char* dbType) -> std::function<OwnedConnection&()> {
    // The dbType sets the statement form, while the data source decides which server runs it. Each
    // round trip therefore passes that server's own date conversion.
    return [this, dsn, dbType]() -> OwnedConnection& {
      OwnedConnection& c = record("ado", dbType);
      c.rec.ado->ConnectionString = "DSN=" + dsn;
      c.rec.dbtimeout = 30;
      return c;
    };
  };
  // SQL Server's month-first layout on PostgreSQL; the table in double quotes.
  roundTrip({"odbc postgre as ms sql", ado(*pgDsn, "ms sql"), "to_timestamp(':value','mm/dd/yyyy hh24:mi:ss')",
             "cast(d as varchar(19))", ""});
  // Access on MariaDB: the search and delete name the table in double quotes.
  roundTrip({"odbc mariadb as access", ado(*myDsn, "access"), "str_to_date(':value','%d/%m/%Y %H:%i:%s')",
             "cast(d as char(19))", "set session sql_mode = concat(@@session.sql_mode, ',ANSI_QUOTES')"});
}
