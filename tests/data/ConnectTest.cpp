/*
 * Tests the registry of named database connections that TPConnect reads from zlapps.xml in the
 * current folder. The fixture moves each test into a fresh temporary folder. Each test writes the
 * file, builds registries and checks the records that AddConnection, GetConnectionRecord,
 * RemoveConnection and RemoteConnect give, along with file permissions and error dialogs. The
 * static FileParses counter is shared by all registries, and later tests use it to check when the
 * file is parsed again after it changes, including while several threads make registries.
 */
#include "uConnect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "DbConnection.h"
#include "Dialogs.h"
#include "Forms.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "TextFile.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Runs each test in a fresh current folder.
class ConnectTest : public ::testing::Test {
protected:
  // The old folder is saved before switching so TearDown can restore it. The registry is built
  // without a path, so the file it reads and creates must be the one file() names inside dir_.
  void SetUp() override {
    old_ = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir_.path().string()));
  }
  void TearDown() override { SetCurrentDir(old_); }
  std::string file() const { return (dir_.path() / "zlapps.xml").string(); }
  // Each child element of the <connections> root is one named connection.
  void writeApps(const std::string& body) { writeFile(file(), "<connections>" + body + "</connections>"); }

  TempDir dir_;
  std::string old_;
};

}  // namespace

TEST_F(ConnectTest, MissingFileIsCreatedEmptyAndUnknownNamesGetEmptyRecords) {
  TPConnect reg;
  // Only constructing the registry creates the missing file, with an empty root.
  EXPECT_EQ(readFile(file()), "<connections></connections>");
  // It will hold passwords: only the owner may read it.
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The 0777 mask keeps only the permission bits, so 0600 means only the owner can read and write
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  reg.AddConnection("proj");
  ASSERT_NE(reg.Connection, nullptr);
  EXPECT_EQ(reg.Connection->ConnectionName, "proj");
  EXPECT_EQ(reg.Connection->DbType, "");
  EXPECT_EQ(reg.Connection->dbx, nullptr);
  EXPECT_EQ(reg.Connection->ado, nullptr);
  // A record with no driver gets ConnectNo -1 and no connection object.
  EXPECT_EQ(reg.Connection->ConnectNo, -1);
  EXPECT_EQ(reg.ErrorStr, "Improper Driver");
  // The in-memory element added for the unknown name is not saved.
  EXPECT_EQ(readFile(file()), "<connections></connections>");
}

TEST_F(ConnectTest, ValuesAreReadAsTheFileFormatSays) {
  writeApps(
      "<pg><dbuser>Proj\\db\\sch</dbuser><db>POSTGRESQL</db><dbcon>DbHost.Example</dbcon><driver>DBX</driver>"
      "<pwd>0001abc</pwd></pg>"
      "<ms><dbuser>sa</dbuser><db>MS SQL</db><version> 2012 </version><dbcon>Srv</dbcon><driver>Ado</driver></ms>");
  TPConnect reg;
  reg.AddConnection("pg");
  pConnection pg = reg.Connection;
  EXPECT_EQ(pg->ProjectName, "Proj\\db\\sch");
  // DbType is lower-cased and mapped, so "POSTGRESQL" becomes "postgre", while ProjectName keeps
  // its case and backslashes.
  EXPECT_EQ(pg->DbType, "postgre");
  EXPECT_EQ(pg->DbName, "dbhost.example");
  EXPECT_EQ(pg->Driver, "dbx");
  EXPECT_EQ(pg->PWord, "0001abc");
  EXPECT_NE(pg->dbx, nullptr);
  EXPECT_EQ(pg->ado, nullptr);
  reg.AddConnection("ms");
  pConnection ms = reg.Connection;
  EXPECT_EQ(ms->DbType, "ms sql");
  // The version is trimmed, so " 2012 " becomes "2012".
  EXPECT_EQ(ms->MsDBverno, "2012");
  ASSERT_NE(ms->ado, nullptr);
  // With the registry's dbtimeout at 0, the ADO object is compared with a freshly built
  // TADOConnection to show its time-outs were left alone.
  EXPECT_EQ(ms->dbtimeout, 0);  // the object keeps its default time-outs
  EXPECT_EQ(ms->ado->ConnectionTimeout, TADOConnection().ConnectionTimeout);
  EXPECT_EQ(ms->ado->CommandTimeout, TADOConnection().CommandTimeout);
  EXPECT_EQ(reg.ErrorStr, "");
  EXPECT_EQ(reg.Connections.size(), 2u);
}

TEST_F(ConnectTest, SecondAddRereadsOnlyThePassword) {
  writeApps("<a><dbuser>u</dbuser><db>mysql</db><dbcon>h</dbcon><driver>dbx</driver><pwd>one</pwd></a>");
  TPConnect reg;
  reg.AddConnection("a");
  pConnection first = reg.Connection;
  // The raw pointer is kept to show that the second add reuses the same connection object.
  TSQLConnection* obj = first->dbx.get();
  writeApps("<a><dbuser>v</dbuser><db>oracle</db><dbcon>x</dbcon><driver>ado</driver><pwd>two</pwd></a>");
  // Adding a name that is already listed returns the existing record, and only its password is
  // read again. The user, type and driver keep the first file's values.
  reg.AddConnection("a");
  EXPECT_EQ(reg.Connection, first);
  EXPECT_EQ(first->PWord, "two");
  EXPECT_EQ(first->ProjectName, "u");
  EXPECT_EQ(first->DbType, "mysql");
  EXPECT_EQ(first->dbx.get(), obj);
  EXPECT_EQ(reg.Connections.size(), 1u);
}

TEST_F(ConnectTest, LookupTrimsButKeepsCase) {
  writeApps("<abc><driver>dbx</driver></abc>");
  TPConnect reg;
  reg.AddConnection("abc");
  // The index starts at 7 to show it is overwritten: 0 on a hit, -1 on a miss.
  int index = 7;
  EXPECT_EQ(reg.GetConnectionRecord("  abc\t", index), reg.Connection);
  EXPECT_EQ(index, 0);
  // Surrounding whitespace is trimmed, but the match is case-sensitive.
  EXPECT_EQ(reg.GetConnectionRecord("ABC", index), nullptr);
  EXPECT_EQ(index, -1);
}

TEST_F(ConnectTest, CallerDocumentIsReadDirectlyUnderItsRoot) {
  TPConnect reg;
  // With a document set by the caller, values come from the root's children whatever name is asked
  // for.
  reg.conXML = XmlDocument::parse("<any><db>mariadb</db><driver>dbx</driver><dbuser>me</dbuser></any>");
  reg.AddConnection("whatever");
  EXPECT_EQ(reg.Connection->DbType, "mariadb");
  EXPECT_EQ(reg.Connection->ProjectName, "me");
}

TEST_F(ConnectTest, AdoTimeoutFromTheRegistry) {
  writeApps("<a><driver>ado</driver></a>");
  TPConnect reg;
  // The registry's time-out is set before the add and goes to both ADO time-outs.
  reg.dbtimeout = 45;
  reg.AddConnection("a");
  EXPECT_EQ(reg.Connection->dbtimeout, 45);
  EXPECT_EQ(reg.Connection->ado->CommandTimeout, 45);
  EXPECT_EQ(reg.Connection->ado->ConnectionTimeout, 45);
}

TEST_F(ConnectTest, RemoveConnection) {
  writeApps("<a><driver>dbx</driver></a>");
  TPConnect reg;
  reg.AddConnection("a");
  pConnection c = reg.Connection;
  // An unknown name leaves the list as it is but clears Connection.
  reg.RemoveConnection("nothere");
  EXPECT_EQ(reg.Connections.size(), 1u);
  EXPECT_EQ(reg.Connection, nullptr);
  c->dbx.reset();  // the manager's Disconnect frees the object before removal
  reg.RemoveConnection("a");
  EXPECT_TRUE(reg.Connections.empty());
}

TEST_F(ConnectTest, RemoteConnectHoldsOnlyTheName) {
  writeApps("<a><db>mysql</db><driver>dbx</driver></a>");
  TPConnect reg;
  // RemoteConnect stores only the name, even though the file has a type and driver for it.
  reg.RemoteConnect("a");
  EXPECT_EQ(reg.Connection->ConnectionName, "a");
  EXPECT_EQ(reg.Connection->DbType, "");
  EXPECT_EQ(reg.Connection->dbx, nullptr);
}

// The message names the file and says what is wrong where, in the box and in
// the error of every later connect.
TEST_F(ConnectTest, UnparsableFileAsksTheApplicationToEnd) {
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"<connections><a></connections>", "line 1, column 19: Start-end tags mismatch"},
      // A U+0000 reference would cut the host before its port.
      {"<connections><a><dbuser>u</dbuser><db>postgresql</db><dbcon>127.0.0.1&#0;:1</dbcon><driver>dbx</driver></a>"
       "</connections>",
       "line 1, column 70: Character reference to U+0000 or beyond Unicode"},
      // Cut off in the middle of a tag.
      {"<connections>\r\n  <a>\r\n    <db", "line 3, column 7: Error parsing start element tag"},
  };
  // The application and dialog log are reset for each case, so Terminated and the dialog count
  // reflect only this construction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile(file(), c.text);
    Application.Reset();
    ClearDialogLog();
    const std::string want = "The connections file \"" + file() + "\" is not well-formed XML (" + c.where + ")";
    TPConnect reg;  // completes without blocking
    EXPECT_TRUE(Application.Terminated());
    ASSERT_EQ(DialogLog().size(), 1u);
    EXPECT_EQ(DialogLog()[0].Text, want);
    // After a failed parse the document stays null, and every later AddConnection throws the same
    // message.
    EXPECT_TRUE(reg.xml.isNull());
    try {
      reg.AddConnection("a");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, want);
    }
  }
  // The reset after the loop keeps the terminated flag from leaking into later tests.
  Application.Reset();
}

TEST_F(ConnectTest, RemovedFileIsAClearError) {
  TPConnect reg;
  // The file is deleted after construction, and AddConnection then throws instead of recreating
  // it.
  ASSERT_TRUE(DeleteFile(file()));
  EXPECT_THROW(reg.AddConnection("a"), Exception);
}

namespace {

// "a" is a dbx connection with the given user and password, and "b" is an ADO connection with
// neither.
std::string AppsWith(const std::string& user, const std::string& pwd) {
  return "<connections><a><dbuser>" + user + "</dbuser><driver>dbx</driver><pwd>" + pwd +
         "</pwd></a><b><driver>ado</driver></b></connections>";
}

timespec ModificationTime(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

void SetModificationTime(const std::string& path, timespec t) {
  const timespec times[2] = {t, t};
  // Equal access and modification times are set, with nanosecond precision.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST_F(ConnectTest, UnchangedFileIsParsedOnceForAllRegistries) {
  writeFile(file(), AppsWith("u", "one1"));
  // Only the difference from before is checked, because the static count includes parses from
  // earlier tests.
  const unsigned long long before = TPConnect::FileParses();
  {
    TPConnect first;
    first.AddConnection("a");
    first.AddConnection("b");
    first.AddConnection("unknown");
    EXPECT_EQ(first.Connection->Driver, "");
    first.AddConnection("a");
  }
  TPConnect second;
  second.AddConnection("b");
  second.RemoteConnect("a");
  EXPECT_EQ(second.Connections.size(), 2u);
  // Two registries, five adds and a RemoteConnect together must parse the unchanged file once.
  EXPECT_EQ(TPConnect::FileParses() - before, 1u);
  // The unknown name's empty element went into no shared document.
  EXPECT_TRUE(second.xml.documentElement().findChild("unknown").isNull());
}

// Each change gives the file the password "two2" instead of "one1" (same size
// unless said); the registry must see it at its next AddConnection.
TEST_F(ConnectTest, ChangedFileIsSeenAtTheNextAdd) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path, timespec oldTime)> change;
    const char* pwd;
  } cases[] = {
      {"rewritten in place, same size, one nanosecond later",
       [](const std::string& path, timespec t) {
         writeFile(path, AppsWith("u", "two2"));
         // The nanoseconds wrap into the seconds, so 999999999 becomes 0 with the second plus one,
         // and 5 becomes 6.
         t.tv_nsec = t.tv_nsec == 999999999 ? 0 : t.tv_nsec + 1;
         if (t.tv_nsec == 0) ++t.tv_sec;
         SetModificationTime(path, t);
       },
       "two2"},
      {"rewritten in place, other size, same modification time",
       [](const std::string& path, timespec t) {
         // "three" is one character longer than "one1", and the modification time is restored, so
         // only the size differs.
         writeFile(path, AppsWith("u", "three"));
         SetModificationTime(path, t);
       },
       "three"},
      {"replaced by rename, same size, same modification time",
       [](const std::string& path, timespec t) {
         // The new file gets the old modification time and the same size, so after the rename only
         // the file's identity differs.
         const std::string tmp = path + ".new";
         writeFile(tmp, AppsWith("u", "two2"));
         SetModificationTime(tmp, t);
         ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
       },
       "two2"},
      {"atomic rewrite", [](const std::string& path, timespec) { AtomicWriteFile(path, AppsWith("u", "two2")); },
       "two2"},
  };
  for (const Case& c : cases) {
    writeFile(file(), AppsWith("u", "one1"));
    TPConnect reg;
    reg.AddConnection("a");
    ASSERT_EQ(reg.Connection->PWord, "one1") << c.what;
    // The count is taken after the first add, so only parses caused by the change are counted.
    const unsigned long long before = TPConnect::FileParses();
    c.change(file(), ModificationTime(file()));
    reg.AddConnection("a");
    EXPECT_EQ(reg.Connection->PWord, c.pwd) << c.what;
    reg.AddConnection("a");
    // The third add must not parse again, so each change costs exactly one parse.
    EXPECT_EQ(TPConnect::FileParses() - before, 1u) << c.what;
  }
}

TEST_F(ConnectTest, RemovedAndWrittenAgainFileIsReadAgain) {
  writeFile(file(), AppsWith("u", "one1"));
  TPConnect reg;
  // The failed add must not stop a file written later from being read.
  ASSERT_TRUE(DeleteFile(file()));
  EXPECT_THROW(reg.AddConnection("a"), Exception);
  writeFile(file(), AppsWith("u", "two2"));
  reg.AddConnection("a");
  EXPECT_EQ(reg.Connection->PWord, "two2");
}

// Registries on several threads while the file is replaced: each record is
// made whole from one version of the file.
TEST_F(ConnectTest, RegistriesOnSeveralThreadsSeeWholeVersions) {
  AtomicWriteFile(file(), AppsWith("u1", "one1"));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!done) {
        TPConnect reg;
        reg.AddConnection("a");
        const TConnection& c = *reg.Connection;
        if (!((c.ProjectName == "u1" && c.PWord == "one1") || (c.ProjectName == "u2" && c.PWord == "two2"))) ++mixed;
        ++made;
      }
    });
  // Even values of i write the u2 version, so the 200 writes alternate between the two versions.
  for (int i = 0; i < 200; ++i) AtomicWriteFile(file(), i % 2 ? AppsWith("u1", "one1") : AppsWith("u2", "two2"));
  while (made < 100) std::this_thread::yield();
  // The wait above makes sure at least 100 records were made while the file was being replaced.
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed, 0);
}
