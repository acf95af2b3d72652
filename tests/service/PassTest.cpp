// The pass over projects, driven through Timer1Timer against the test servers.
#include <sys/stat.h>

#include <filesystem>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "Clock.h"
#include "DateUtils.h"
#include "Dialogs.h"
#include "Forms.h"
#include "ServiceTestUtil.h"
#include "SysUtils.h"
#include "TcpProxy.h"
#include "TextFile.h"
#include "uDBManager.h"
#include "uGeneralFunctions.h"
#include "uKDR.h"
#include "uServiceDebug.h"

using svctest::ExpectTrace;
using svctest::Lines;
using svctest::Projects;

namespace {

class Pass : public ::testing::Test {
protected:
  void SetUp() override {
    Projects& p = Projects::get();
    if (p.pgDb) p.clearLogs();
    if (p.myDb) p.myDb->exec("delete from zlerrorlog");
    oldDir_ = GetCurrentDir();
    svctest::WriteProjectFolder(dir_.str());
    svc_ = std::make_unique<TKeldrun>(dir_.str());
    svc_->IsFirstTime = true;
  }
  void TearDown() override {
    svc_.reset();
    SetCurrentDir(oldDir_);
  }
  void props(const std::string& list) { AtomicWriteFile(dir_.str() + "zlprops.xml", svctest::ZlProps(list)); }
  std::vector<std::string> tick() {
    svc_->Timer1Timer(&svc_->Timer1);
    return Lines(dir_.str() + "ServiceCall.txt");
  }
  std::string dir() const { return dir_.str(); }

  testsupport::TempDir dir_;
  std::string oldDir_;
  std::unique_ptr<TKeldrun> svc_;
};

// The lines of one visit by its outcome.
std::vector<std::string> Manager() { return {"Creating dbmanager...", "Start Path : <*>", "Creating dbmanager Completed..."}; }
std::vector<std::string> Closing() { return {"Closing Project", "Closing Project completed"}; }
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::string> Connected(const std::string& n) {
  return Manager() + std::vector<std::string>{"Project Name - " + n, "Connecting to project - " + n,
                                             "Connecting to project - " + n + " - successfully completed..."} +
         Closing() + Closing();
}
std::vector<std::string> NotConnected(const std::string& n) {
  return Manager() + std::vector<std::string>{"Project Name - " + n, "Connecting to project - " + n,
                                             "Connecting to project error : <*>"} +
         Closing();
}
std::vector<std::string> Head() {
  return std::vector<std::string>{"Calling Timer1Timer", "Service called on <t>",
                                  "ProcessProjects Executing Date and Time : <d>"};
}
std::vector<std::string> ListRead() { return Manager() + Closing(); }
std::vector<std::string> End() {
  return Manager() + std::vector<std::string>{"Project Name - "} + Closing() +
         std::vector<std::string>{"ProcessProjects Execution Completed", "Service end on <t>"};
}

#define REQUIRE_SERVERS()                                      \
  KELDRUN_REQUIRE(Projects::get().pg, "the PostgreSQL server"); \
  KELDRUN_REQUIRE(Projects::get().my, "the MariaDB server")

TEST_F(Pass, FirstPassOverAConnectingAndAFailingProject) {
  REQUIRE_SERVERS();
  props("PgOk,Down");
  svc_->ServiceCreate(svc_.get());
  EXPECT_EQ(svc_->Timer1.Interval(), 30000u);
  const std::string start = "Start Path : " + dir();
  ExpectTrace(tick(), std::vector<std::string>{"Calling ServiceLoadInfo", "Date and Time : <d>",
                                               "Service Name : Keldrun", "Init Executing", "Calling ServiceCreate",
                                               start} +
                          Head() + ListRead() + Connected("PgOk") + NotConnected("Down") + End());
  EXPECT_EQ(svc_->Timer1.Interval(), 43200000u);
  EXPECT_FALSE(svc_->IsFirstTime);
  EXPECT_EQ(svc_->dbm, nullptr);
  EXPECT_TRUE(Projects::get().pgLog().empty());
  // The second pass keeps the list and replaces the file.
  ExpectTrace(tick(), Head() + Connected("PgOk") + NotConnected("Down") + End());
}

TEST_F(Pass, PropsFileWithoutAListIsReadAgainAtTheNextPass) {
  struct Case {
    const char* what;
    std::optional<std::string> content;
    const char* fault;  // where the file is not well-formed, and what is wrong
  } cases[] = {
      {"missing", std::nullopt, nullptr},
      {"empty", "", nullptr},
      {"malformed", "<props><kdrconnections>MyOk</props>", "line 1, column 30: Start-end tags mismatch"},
      {"cut off in a tag", "<props>\n  <kdrconnections>MyOk</kdrconnections>\n  <oradate",
       "line 3, column 12: Error parsing start element tag"},
      {"a U+0000 reference in the list", svctest::ZlProps("PgOk&#0;,MyOk"),
       "line 2, column 21: Character reference to U+0000 or beyond Unicode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc_ = std::make_unique<TKeldrun>(dir());
    svc_->IsFirstTime = true;
    DeleteFile(dir() + "zlprops.xml");
    if (c.content) AtomicWriteFile(dir() + "zlprops.xml", *c.content);
    // The fault names the file, once a pass although the pass reads the file twice.
    std::vector<std::string> parse;
    if (c.fault)
      parse.push_back("The props file \"" + dir() + "zlprops.xml\" is not well-formed XML (" + c.fault + ")");
    ExpectTrace(tick(), Head() + Manager() + parse + Closing() + Manager() +
                            std::vector<std::string>{"Project Name - "} + Closing() +
                            std::vector<std::string>{"ProcessProjects Execution Completed", "Service end on <t>"});
    if (!Projects::get().my) continue;
    props("MyOk");
    ExpectTrace(tick(), Head() + ListRead() + Connected("MyOk") + End());
  }
}

TEST_F(Pass, ListRules) {
  REQUIRE_SERVERS();
  struct Case {
    const char* list;
    std::vector<std::string> visits;
  } cases[] = {
      {"MyOk,,PgOk", Connected("MyOk")},
      {"MyOk,PgOk,", Connected("MyOk") + Connected("PgOk")},
      // The name keeps its blank in the trace; the connect looks it up trimmed.
      {"MyOk, PgOk", Connected("MyOk") + Connected(" PgOk")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    svc_ = std::make_unique<TKeldrun>(dir());
    props(c.list);
    ExpectTrace(tick(), Head() + ListRead() + c.visits + End());
  }
}

// Login names that are no identifiers go into the search-path statement as
// one quoted name: the odd one works, the hostile one runs nothing of its own.
TEST_F(Pass, LoginNamesThatAreNoIdentifiersSetTheSearchPathAsQuotedNames) {
  REQUIRE_SERVERS();
  Projects& p = Projects::get();
  KELDRUN_REQUIRE(!p.oddRole.empty(), "the PostgreSQL superuser socket (to make logins whose names are no identifiers)");
  p.pgDb->exec("insert into zlerrorlog values ('keep', null, 'kept', 'a row', 'of an earlier pass')");
  props("MyOk, PgOdd,PgHostile,PgOk");
  ExpectTrace(tick(), Head() + ListRead() + Connected("MyOk") + Connected(" PgOdd") + Connected("PgHostile") +
                          Connected("PgOk") + End());
  auto rows = p.pgLog();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "kept");
  EXPECT_TRUE(p.myLog().empty());
}

// A name is written into its trace lines with its control characters spelt
// out: every line the pass writes is one line of the file. "\" and other
// characters stay as they are.
TEST_F(Pass, ControlCharactersOfANameCannotForgeTraceLines) {
  KELDRUN_REQUIRE(Projects::get().my, "the MariaDB server");
  props("Evil&#13;&#10;Service end on 01/01/2000 00:00:00:000&#10;&#27;[2J&#9;&#127;\\n\xC3\xA9,MyOk");
  const std::string shown = "Evil\\r\\nService end on 01/01/2000 00:00:00:000\\n\\x1b[2J\\t\\x7f\\n\xC3\xA9";
  ExpectTrace(tick(), Head() + ListRead() + Manager() +
                          std::vector<std::string>{"Project Name - " + shown, "Connecting to project - " + shown,
                                                   "Connecting to project error : <*>" + shown + "<*>"} +
                          Closing() + Connected("MyOk") + End());
}

TEST_F(Pass, FailedConnectionLeavesNoErrorLogRow) {
  REQUIRE_SERVERS();
  props("Down,MyOk");
  ExpectTrace(tick(), Head() + ListRead() + NotConnected("Down") + Connected("MyOk") + End());
  EXPECT_TRUE(Projects::get().pgLog().empty());
  EXPECT_TRUE(Projects::get().myLog().empty());
}

// The server goes away in the middle of a visit, as its search-path statement
// is sent: the statement fails, and so does the error-log write after it (the
// server's time cannot be read). Both failures are traced, and the pass goes
// on to the next project.
TEST_F(Pass, AFailedErrorLogWriteIsTraced) {
  REQUIRE_SERVERS();
  Projects& p = Projects::get();
  testsupport::TcpProxy proxy(p.pg->host, p.pg->port);
  proxy.GoDownOn("SET SEARCH_PATH");
  AtomicWriteFile(dir() + "zlapps.xml",
                  svctest::ZlApps({{"PgAway", "postgresql", p.pg->user + "\\" + p.dbName,
                                    "127.0.0.1:" + IntToStr(proxy.port())},
                                   {"MyOk", "mariadb", p.my->user + "\\" + p.dbName,
                                    p.my->host + ":" + IntToStr(p.my->port)}}));
  const auto pause = DialogPolicySettings().RetryPause;
  DialogPolicySettings().RetryPause = std::chrono::milliseconds(0);
  props("PgAway,MyOk");
  const std::vector<std::string> lines = tick();
  DialogPolicySettings().RetryPause = pause;
  ExpectTrace(lines, Head() + ListRead() + Manager() +
                         std::vector<std::string>{"Project Name - PgAway", "Connecting to project - PgAway",
                                                  "Connecting to project - PgAway - successfully completed...",
                                                  "Error in ProcessProjects : <*>",
                                                  "Error in ProcessProjects update_errorlog : <*>"} +
                         Closing() + Connected("MyOk") + End());
  EXPECT_TRUE(p.pgLog().empty());
}

// A refused MariaDB connect: the trace keeps the system's text, and the
// driver's reason, which the data layer sends to its log, reaches the journal
// (standard error) as one line naming the project.
TEST_F(Pass, RefusedConnectReasonGoesToTheJournal) {
  REQUIRE_SERVERS();
  Projects& p = Projects::get();
  AtomicWriteFile(dir() + "zlapps.xml",
                  svctest::ZlApps({{"MyDown", "mariadb", p.my->user + "\\" + p.dbName, p.my->host + ":1"},
                                   {"MyOk", "mariadb", p.my->user + "\\" + p.dbName,
                                    p.my->host + ":" + IntToStr(p.my->port)}}));
  props("MyDown,MyOk");
  ::testing::internal::CaptureStderr();
  const std::vector<std::string> lines = tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ExpectTrace(lines, Head() + ListRead() + NotConnected("MyDown") + Connected("MyOk") + End());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Connecting to project error : Not able to connect specified MariaDB. Please check the "
                      "connection properties and try again..."),
            lines.end());
  EXPECT_NE(err.find("Project MyDown: \\uDBManager\\MariaDBConnect - Can't connect to "), std::string::npos) << err;
  EXPECT_EQ(err.find("Project MyOk"), std::string::npos) << err;
}

TEST_F(Pass, TraceThatCannotBeWrittenComesWithTheNextSave) {
  // A folder in the file's place makes the save fail.
  std::filesystem::create_directory(dir() + "ServiceCall.txt");
  EXPECT_THROW(svc_->Timer1Timer(&svc_->Timer1), Exception);
  EXPECT_EQ(svc_->Timer1.Interval(), 43200000u);
  std::filesystem::remove(dir() + "ServiceCall.txt");
  auto lines = tick();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Calling Timer1Timer"), 2);
  EXPECT_EQ(lines.back().rfind("Service end on ", 0), 0u);
}

TEST_F(Pass, LongTraceIsSavedWholeAndInOrder) {
  // Names the connections file does not hold: each visit fails at once. The
  // trace is far longer than one written block and does not end on one.
  std::string list;
  std::vector<std::string> expected = Head() + ListRead();
  for (int i = 1; i <= 3001; ++i) {
    const std::string n = "Unknown" + IntToStr(i);
    list += (i > 1 ? "," : "") + n;
    const std::vector<std::string> visit = NotConnected(n);
    expected.insert(expected.end(), visit.begin(), visit.end());
  }
  props(list);
  ExpectTrace(tick(), expected + End());
}

// A connections file cut off in a tag: every visit traces the fault with the
// file's name and place, and the pass goes on to the next project.
TEST_F(Pass, AMalformedConnectionsFileIsNamedForEachProject) {
  props("PgOk,MyOk");
  AtomicWriteFile(dir() + "zlapps.xml", "<connections>\n  <PgOk>\n    <db");
  const std::string fault = "Connecting to project error : The connections file \"" + dir() +
                            "zlapps.xml\" is not well-formed XML (line 3, column 7: Error parsing start element tag)";
  std::vector<std::string> visits;
  for (const std::string n : {"PgOk", "MyOk"})
    visits = visits + Manager() +
             std::vector<std::string>{"Project Name - " + n, "Connecting to project - " + n, fault} + Closing();
  ExpectTrace(tick(), Head() + ListRead() + visits + End());
  Application.Reset();
}

TEST_F(Pass, FailingPassStillSwitchesTheInterval) {
  // The manager cannot create its connections file in a folder's place.
  std::filesystem::remove(dir() + "zlapps.xml");
  std::filesystem::create_directory(dir() + "zlapps.xml");
  svc_->ServiceCreate(svc_.get());
  auto lines = tick();
  ExpectTrace(std::vector<std::string>(lines.end() - 6, lines.end()),
              Head() + std::vector<std::string>{"Creating dbmanager...", "Service end on <t> with error : <*>",
                                                "Service end on <t>"});
  EXPECT_EQ(svc_->Timer1.Interval(), 43200000u);
  EXPECT_FALSE(svc_->IsFirstTime);
}

TEST_F(Pass, FirstTickAfterAFailedCreationStillSwitchesTheInterval) {
  // Started with a name that is no identifier: the creation fails and leaves
  // IsFirstTime False, as a new service object has it.
  const char* argv[] = {"keldrun", "x", "My Svc", "Mine"};
  SetCommandLine(4, argv);
  svc_->IsFirstTime = false;
  svc_->ServiceCreate(svc_.get());
  const char* none[] = {"keldrun"};
  SetCommandLine(1, none);
  ServiceInstanceName.clear();
  ASSERT_EQ(svc_->StartPath, "");
  tick();
  EXPECT_EQ(svc_->Timer1.Interval(), 43200000u);
  EXPECT_FALSE(svc_->IsFirstTime);
}

TEST_F(Pass, ChangedPropsFileHasNoEffectOnceAListWasRead) {
  KELDRUN_REQUIRE(Projects::get().my, "the MariaDB server");
  props("MyOk");
  ExpectTrace(tick(), Head() + ListRead() + Connected("MyOk") + End());
  AtomicWriteFile(dir() + "zlprops.xml", "<props><kdrconnections>Down</kdrconnections></props>");
  ExpectTrace(tick(), Head() + Connected("MyOk") + End());
  DeleteFile(dir() + "zlprops.xml");
  ExpectTrace(tick(), Head() + Connected("MyOk") + End());
}

TEST_F(Pass, TimesInTheTraceLines) {
  // The time parts are the locale's; fixed here so the lines do not depend on the machine.
  const TFormatSettings old = FormatSettings;
  FormatSettings.TimeSeparator = ':';
  FormatSettings.LongTimeFormat = "hh:nn:ss";
  struct Case {
    TDateTime now;
    const char* t;  // milliseconds in three digits
    const char* d;  // the time left out at exactly midnight
  } cases[] = {
      {EncodeDateTime(2024, 3, 5, 14, 7, 9, 45), "05/03/2024 14:07:09:045", "05/03/2024 14:07:09"},
      {EncodeDateTime(2024, 3, 5, 9, 0, 0, 7), "05/03/2024 09:00:00:007", "05/03/2024 09:00:00"},
      {EncodeDate(2024, 3, 6), "06/03/2024 00:00:00:000", "06/03/2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    SetClockOverride(c.now);
    const auto lines = tick();
    SetClockOverride(std::nullopt);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string("Service called on ") + c.t);
    EXPECT_EQ(lines[2], std::string("ProcessProjects Executing Date and Time : ") + c.d);
    EXPECT_EQ(lines.back(), std::string("Service end on ") + c.t);
  }
  FormatSettings = old;
}

TEST_F(Pass, RootAttributesReachTheManagersSettings) {
  TDBManager fresh;
  struct Case {
    const char* props;
    std::string getFrom, setTo;
  } cases[] = {
      {"<props getfrom=\"db\" setto=\"file\"><kdrconnections>A</kdrconnections></props>", "db", "file"},
      {"<props><kdrconnections>A</kdrconnections></props>", fresh.gf->structGetFrom, fresh.gf->structSetTo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.props);
    svc_ = std::make_unique<TKeldrun>(dir());
    svc_->StartPath = dir();
    AtomicWriteFile(dir() + "zlprops.xml", c.props);
    svc_->CreateDBManager();
    svc_->LoadProps();
    EXPECT_EQ(svc_->dbm->gf->structGetFrom, c.getFrom);
    EXPECT_EQ(svc_->dbm->gf->structSetTo, c.setTo);
    EXPECT_EQ(svc_->dbm->gf->GetRegistry("kdrconnections"), "A");
    svc_->CloseProject();
  }
}

}  // namespace

// A FIFO in place of a file the pass reads would hold the pass in its open
// for ever: the pass reports the file instead and goes on, and saves its trace.
TEST_F(Pass, AFifoInPlaceOfAFileItReadsIsReported) {
  REQUIRE_SERVERS();
  const std::string pwd = dir() + Projects::get().pg->user + ".pwd";
  auto notRegular = [](const std::string& p) { return "Cannot open file \"" + p + "\". It is a FIFO, not a regular file"; };
  // The stored password file of the projects' user: each visit fails and the pass goes on.
  DeleteFile(pwd);
  ASSERT_EQ(::mkfifo(pwd.c_str(), 0600), 0);
  props("PgOk,MyOk");
  std::vector<std::string> lines;
  EXPECT_FALSE(testsupport::StuckOnFifo(pwd, [&] { lines = tick(); }));
  std::vector<std::string> visits;
  for (const std::string n : {"PgOk", "MyOk"})
    visits = visits + Manager() +
             std::vector<std::string>{"Project Name - " + n, "Connecting to project - " + n,
                                      "Connecting to project error : " + notRegular(pwd)} +
             Closing();
  ExpectTrace(lines, Head() + ListRead() + visits + End());
  // The props file: the pass ends with the error.
  svc_ = std::make_unique<TKeldrun>(dir());
  const std::string propsFile = dir() + "zlprops.xml";
  DeleteFile(propsFile);
  ASSERT_EQ(::mkfifo(propsFile.c_str(), 0600), 0);
  EXPECT_FALSE(testsupport::StuckOnFifo(propsFile, [&] { lines = tick(); }));
  ExpectTrace(lines, Head() + Manager() +
                         std::vector<std::string>{"Service end on <t> with error : " + notRegular(propsFile),
                                                  "Service end on <t>"});
}

// The error-log table made from the shipped script takes a row as the writer
// stores it: the project and action names whole, the message cut to 249
// characters.
TEST_F(Pass, ShippedErrorLogTableTakesWhatTheWriterStores) {
  REQUIRE_SERVERS();
  std::string euro;
  for (int i = 0; i < 300; ++i) euro += "\xE2\x82\xAC";
  const std::string sname = "Proj" + std::string(296, 'p');
  const std::string action = "Act" + std::string(297, 'a');
  SetCurrentDir(dir());  // the connections file is found in the current folder, as in the service
  for (const std::string project : {"PgOk", "MyOk"}) {
    SCOPED_TRACE(project);
    TDBManager m;
    m.gf->StartPath = dir();
    m.gf->exepath = dir();
    m.remoteOpen = false;
    m.SetDefaultValues = false;
    m.ConnectToDatabase(project);
    ASSERT_EQ(m.ErrorStr, "");
    m.gf->username = "operator";
    m.gf->execActName = action;
    m.update_errorlog(sname, euro);
    auto rows = project == "PgOk" ? Projects::get().pgLog() : Projects::get().myLog();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "operator");
    EXPECT_EQ(rows[0][1], sname);
    EXPECT_EQ(rows[0][2], action);
    EXPECT_EQ(rows[0][3], Utf8Truncate(euro, 249));
    EXPECT_FALSE(rows[0][4].empty());
  }
}

namespace {

// Runs a tick on another thread; when it has not ended after limit the relays
// are taken down, which ends every wait on them, and the test fails.
std::vector<std::string> BoundedTick(const std::function<std::vector<std::string>()>& tick,
                                     std::vector<testsupport::TcpProxy*> relays, std::chrono::seconds limit) {
  auto done = std::async(std::launch::async, tick);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the pass still ran after " << limit.count() << " s";
    for (testsupport::TcpProxy* r : relays) r->Stop();
  }
  return done.get();
}

// KELDRUN_STATEMENT_WAIT while the object lives.
struct StatementWaitSetting {
  explicit StatementWaitSetting(const char* v) { setenv("KELDRUN_STATEMENT_WAIT", v, 1); }
  ~StatementWaitSetting() { unsetenv("KELDRUN_STATEMENT_WAIT"); }
};

}  // namespace

// A server that stops answering right after the login: MariaDB at the
// session's set-up statement, PostgreSQL at the server-time read. Each
// connect gives up after the record's connect time-out, and the pass goes on.
TEST_F(Pass, AServerThatStopsAnsweringAfterTheLoginFailsTheConnectAndThePassGoesOn) {
  REQUIRE_SERVERS();
  Projects& p = Projects::get();
  testsupport::TcpProxy myRelay(p.my->host, p.my->port), pgRelay(p.pg->host, p.pg->port);
  myRelay.StallOn("sql_mode");
  pgRelay.StallOn("now() as sdt");
  const std::string pgUser = p.pg->user + "\\" + p.dbName, myUser = p.my->user + "\\" + p.dbName;
  AtomicWriteFile(dir() + "zlapps.xml",
                  svctest::ZlApps({{"MyStall", "mariadb", myUser, "127.0.0.1:" + IntToStr(myRelay.port())},
                                   {"PgStall", "postgresql", pgUser, "127.0.0.1:" + IntToStr(pgRelay.port())},
                                   {"MyOk", "mariadb", myUser, p.my->host + ":" + IntToStr(p.my->port)},
                                   {"PgOk", "postgresql", pgUser, p.pg->host + ":" + IntToStr(p.pg->port)}}));
  props("MyStall,PgStall,MyOk,PgOk");
  ClearDialogLog();
  const std::vector<std::string> lines =
      BoundedTick([this] { return tick(); }, {&myRelay, &pgRelay}, std::chrono::seconds(90));
  auto failed = [](const std::string& n, const std::string& why) {
    return Manager() + std::vector<std::string>{"Project Name - " + n, "Connecting to project - " + n,
                                               "Connecting to project error : " + why} +
           Closing();
  };
  ExpectTrace(lines, Head() + ListRead() +
                         failed("MyStall",
                                "Not able to connect specified MariaDB. Please check the connection properties and "
                                "try again...") +
                         failed("PgStall", "The login did not end within 15 seconds; the server gave no answer") +
                         Connected("MyOk") + Connected("PgOk") + End());
  EXPECT_TRUE(myRelay.Stalled());
  EXPECT_TRUE(pgRelay.Stalled());
  // A cut wait is no lost session: no reconnect was tried, nothing asked the service to end.
  EXPECT_TRUE(DialogLog().empty());
  EXPECT_FALSE(Application.Terminated());
  Application.Reset();
}

// The visit's own statement meets a server that stopped answering: it ends
// after the statement wait, the error-log write sends nothing, and the next
// project is visited.
TEST_F(Pass, AStatementOfAVisitThatWaitsLongerThanTheSettingEndsTheVisit) {
  REQUIRE_SERVERS();
  Projects& p = Projects::get();
  testsupport::TcpProxy relay(p.pg->host, p.pg->port);
  relay.StallOn("SET SEARCH_PATH");
  AtomicWriteFile(dir() + "zlapps.xml",
                  svctest::ZlApps({{"PgStall", "postgresql", p.pg->user + "\\" + p.dbName,
                                    "127.0.0.1:" + IntToStr(relay.port())},
                                   {"MyOk", "mariadb", p.my->user + "\\" + p.dbName,
                                    p.my->host + ":" + IntToStr(p.my->port)}}));
  props("PgStall,MyOk");
  ClearDialogLog();
  const StatementWaitSetting wait("1");
  const std::vector<std::string> lines = BoundedTick([this] { return tick(); }, {&relay}, std::chrono::seconds(60));
  const std::string why = "The server gave no answer within 1 second; the statement was cancelled";
  ExpectTrace(lines, Head() + ListRead() + Manager() +
                         std::vector<std::string>{"Project Name - PgStall", "Connecting to project - PgStall",
                                                  "Connecting to project - PgStall - successfully completed...",
                                                  "Error in ProcessProjects : " + why,
                                                  "Error in ProcessProjects update_errorlog : " + why} +
                         Closing() + Connected("MyOk") + End());
  EXPECT_TRUE(relay.Stalled());
  EXPECT_TRUE(p.pgLog().empty());
  EXPECT_TRUE(DialogLog().empty());
  EXPECT_FALSE(Application.Terminated());
  Application.Reset();
}

TEST(StatementWaitSetting, WholeSecondsAboveZeroOrTheDefault) {
  struct Case {
    const char* setting;
    int seconds;
    bool fault;
  } cases[] = {{"", 60, false},   {"1", 1, false},   {"300", 300, false}, {"0", 60, true},
               {"-5", 60, true},  {" 5", 60, true},  {"5s", 60, true},    {"99999999999", 60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string fault;
    EXPECT_EQ(StatementWait(c.setting, &fault), c.seconds);
    EXPECT_EQ(fault.empty(), !c.fault) << fault;
    if (c.fault) {
      EXPECT_EQ(fault, "KELDRUN_STATEMENT_WAIT \"" + std::string(c.setting) +
                           "\" is no whole number of seconds above 0; 60 holds");
    }
  }
}
