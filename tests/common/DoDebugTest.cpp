/*
 * Tests TDoDebug, which sends trace lines through Msg to an in-memory collector when debugcomp is
 * set, or to a trace file while active, and sends Log lines to a separate log file. Each test gets
 * a new sink and a temporary folder. Switching on starts the trace file over with exedetails as
 * its first line. A line starting with ">>" gets an empty line before it. Service mode, bWriteFlag
 * and lines naming ConnectInfo each turn off some of these outputs. File errors are expected to
 * reach the caller as exceptions.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "TestSupport.h"
#include "uDoDebug.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct DoDebugTest : ::testing::Test {
  TempDir dir;
  TDoDebug sink;
  std::string trace = dir.str() + "trace.txt";
  std::string log = dir.str() + "log.txt";
  bool exists(const std::string& p) { return std::filesystem::exists(p); }
};

TEST_F(DoDebugTest, NewSinkCollectsOnlyWithDebugcomp) {
  EXPECT_FALSE(sink.Active());
  EXPECT_EQ(sink.filename, "tracemsg.txt");
  EXPECT_TRUE(sink.bWriteFlag);
  EXPECT_FALSE(sink.isservice);
  // Without debugcomp and not active, the line is dropped.
  sink.Msg("dropped");
  EXPECT_EQ(sink.tracefile->Count(), 0);
  sink.debugcomp = "grid";
  sink.Msg("one");
  sink.Msg("two");
  sink.clear();
  ASSERT_EQ(sink.tracefile->Count(), 2);
  EXPECT_EQ((*sink.tracefile)[0], "one");
  EXPECT_EQ((*sink.tracefile)[1], "two");
  // Collecting never writes the default file.
  EXPECT_FALSE(exists("tracemsg.txt"));
}

TEST_F(DoDebugTest, DiscardsOnlyWhatTheCollectorWouldDrop) {
  EXPECT_TRUE(sink.Discards());
  sink.debugcomp = "grid";
  EXPECT_FALSE(sink.Discards());
  sink.isservice = true;
  EXPECT_TRUE(sink.Discards());
  sink.isservice = false;
  sink.debugcomp.clear();
  std::vector<std::string> seen;
  // A handler of the caller's own replaces Msg, so the sink never counts as discarding.
  sink.Msg = [&](const std::string& s) { seen.push_back(s); };  // a sink of the caller's own
  EXPECT_FALSE(sink.Discards());
  sink.filename = trace;
  sink.SetActive(true);
  EXPECT_FALSE(sink.Discards());
  sink.SetActive(false);
  EXPECT_TRUE(sink.Discards());
}

TEST_F(DoDebugTest, SwitchOnStartsFreshFileWithExedetails) {
  writeFile(trace, "old\r\n");
  sink.filename = trace;
  sink.exedetails = "app 1.0";
  sink.SetActive(true);
  EXPECT_TRUE(sink.Active());
  EXPECT_EQ(readFile(trace), "app 1.0\r\n");
  sink.Msg("select 1");
  sink.Msg(">>step");
  sink.Msg("a >> b");
  // The empty line comes before ">>step" only; ">>" inside a line does not count.
  EXPECT_EQ(readFile(trace), "app 1.0\r\nselect 1\r\n\r\n>>step\r\na >> b\r\n");
  // Switched off, lines go to the collector again; on again starts over.
  sink.SetActive(false);
  sink.Msg("not in file");
  sink.SetActive(true);
  // Lines sent while switched off are not in the file, and switching on again truncates it.
  EXPECT_EQ(readFile(trace), "app 1.0\r\n");
}

TEST_F(DoDebugTest, DefaultFileIsInTheCurrentFolder) {
  const auto old = std::filesystem::current_path();
  // The default name is relative, so it resolves against the working directory; that directory is
  // restored before the assertion.
  std::filesystem::current_path(dir.path());
  sink.exedetails = "start";
  sink.SetActive(true);
  sink.Msg("x");
  std::filesystem::current_path(old);
  EXPECT_EQ(readFile(dir.path() / "tracemsg.txt"), "start\r\nx\r\n");
}

TEST_F(DoDebugTest, ConnectInfoLinesStayOutOfTheTraceButNotTheLog) {
  sink.filename = trace;
  sink.Zlm_logfname = log;
  sink.SetActive(true);
  // The match ignores case, so each spelling is kept out of the trace but still logged.
  for (const char* line : {"select * from ConnectInfo", "UPDATE CONNECTINFO set x=1", "connectinfo"}) {
    sink.Msg(line);
    sink.Log(line);
  }
  // With an empty exedetails, the first line written on switching on is empty.
  EXPECT_EQ(readFile(trace), "\r\n");  // only the empty first line
  EXPECT_EQ(readFile(log), "select * from ConnectInfo\r\nUPDATE CONNECTINFO set x=1\r\nconnectinfo\r\n");
}

TEST_F(DoDebugTest, LogAppendsWithTheEmptyLineRule) {
  // Without Zlm_logfname the line is dropped and no file is made.
  sink.Log("dropped: no log file");
  sink.Zlm_logfname = log;
  sink.bWriteFlag = false;  // not a gate of Log
  sink.Log("first");
  sink.Log(">>second");
  EXPECT_EQ(readFile(log), "first\r\n\r\n>>second\r\n");
}

TEST_F(DoDebugTest, WriteFlagOffWritesNothing) {
  sink.filename = trace;
  sink.exedetails = "app";
  sink.bWriteFlag = false;
  // Even the exedetails line is not written.
  sink.SetActive(true);
  sink.Msg("line");
  EXPECT_FALSE(exists(trace));
}

TEST_F(DoDebugTest, ServiceModeDropsLogAndCollectorAndKeepsOldTrace) {
  writeFile(trace, "old\r\n");
  sink.filename = trace;
  sink.Zlm_logfname = log;
  sink.debugcomp = "grid";
  sink.isservice = true;
  // While not active in service mode, both the collector and the log drop lines.
  sink.Msg("collected?");
  sink.Log("logged?");
  EXPECT_EQ(sink.tracefile->Count(), 0);
  EXPECT_FALSE(exists(log));
  sink.exedetails = "app";
  // In service mode, switching on appends to the existing trace instead of truncating it.
  sink.SetActive(true);
  sink.Msg("new");
  EXPECT_EQ(readFile(trace), "old\r\nnew\r\n");
}

TEST_F(DoDebugTest, FileErrorsReachTheCaller) {
  const std::string missing = dir.str() + "no/such/folder/f.txt";
  sink.filename = missing;
  // Each of the three calls opens the file itself, so each raises EInOutError for the missing
  // folder.
  EXPECT_THROW(sink.SetActive(true), EInOutError);
  EXPECT_THROW(sink.Msg("x"), EInOutError);
  sink.Zlm_logfname = missing;
  EXPECT_THROW(sink.Log("x"), EInOutError);
}

// The trace file and the log file open without waiting: a FIFO or a symbolic
// link in their place is an error at once that names the file.
TEST_F(DoDebugTest, AFifoOrALinkInPlaceOfItsFilesIsAnErrorAtOnce) {
  const std::string fifo = dir.str() + "pipe", link = dir.str() + "link";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link points at the log path, which does not exist yet; the check at the end shows the file
  // was not created through the link.
  ASSERT_EQ(::symlink(log.c_str(), link.c_str()), 0);
  sink.filename = trace;
  sink.SetActive(true);
  struct Case {
    std::string path, kind;
  } cases[] = {{fifo, "a FIFO"}, {link, "a symbolic link"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string want = "Cannot open file \"" + c.path + "\". It is " + c.kind + ", not a regular file";
    sink.filename = c.path;
    // The error text is taken from what testsupport::RaisedInChild returns for the call.
    EXPECT_EQ(testsupport::RaisedInChild([&] { sink.Msg("select 1"); }), want);
    sink.Zlm_logfname = c.path;
    EXPECT_EQ(testsupport::RaisedInChild([&] { sink.Log("x"); }), want);
  }
  EXPECT_FALSE(exists(log));
}

}  // namespace
