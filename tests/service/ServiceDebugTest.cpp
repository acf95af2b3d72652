// Service messages, and the start and stop waits against a stand-in systemctl.
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "ServiceHost.h"
#include "ServiceTestUtil.h"
#include "TextFile.h"
#include "uServiceDebug.h"

namespace {

// Each message is written as one CR LF line. A message that starts with ">>" gets an empty line
// before it, and an empty message writes an empty line, so these four give the five lines checked
// below.
TEST(ServiceMessage, AppendsLinesAndSpacesOutMarkedOnes) {
  testsupport::TempDir dir;
  ServiceMsgFile = dir.str() + "servicemsg.txt";
  for (const char* m : {"one", ">>two", "three", ""}) ServiceMessage(m);
  EXPECT_EQ(testsupport::readFile(ServiceMsgFile), "one\r\n\r\n>>two\r\nthree\r\n\r\n");
  // A folder that does not exist makes the open fail, and that failure surfaces as EInOutError.
  ServiceMsgFile = dir.str() + "missing/servicemsg.txt";
  EXPECT_THROW(ServiceMessage("x"), EInOutError);
  // The name is cleared so that later tests do not write into this temporary folder.
  ServiceMsgFile.clear();
}

TEST(ServiceMessage, ALinkInTheFilesPlaceIsAnErrorAndItsTargetStaysUntouched) {
  testsupport::TempDir dir;
  const std::string target = dir.str() + "passwd";
  testsupport::writeFile(target, "root:x:0:0\n");
  ServiceMsgFile = dir.str() + "servicemsg.txt";
  ASSERT_EQ(::symlink(target.c_str(), ServiceMsgFile.c_str()), 0);
  // The file's place holds a link to another file, and the message must be refused rather than
  // written through the link.
  EXPECT_THROW(ServiceMessage("Stating the Service."), EInOutError);
  // The target still holding its one line shows that nothing was appended to it or truncated in
  // it.
  EXPECT_EQ(testsupport::readFile(target), "root:x:0:0\n");
  ServiceMsgFile.clear();
}

// A FIFO in the file's place fails the message at once with the file's name:
// an install run never waits for a reader.
TEST(ServiceMessage, AFifoInTheFilesPlaceIsAnErrorAtOnce) {
  testsupport::TempDir dir;
  ServiceMsgFile = dir.str() + "servicemsg.txt";
  ASSERT_EQ(::mkfifo(ServiceMsgFile.c_str(), 0600), 0);
  // The lambda's raised error text comes back as a string, and it must name the file and say it is
  // a FIFO.
  EXPECT_EQ(testsupport::RaisedInChild([] { ServiceMessage("Stating the Service."); }),
            "Cannot open file \"" + ServiceMsgFile + "\". It is a FIFO, not a regular file");
  ServiceMsgFile.clear();
}

TEST(InstalledService, StartAndStopWaitForTheStateWithinTheBound) {
  testsupport::TempDir dir;
  ServiceMsgFile = dir.str() + "servicemsg.txt";
  const std::string ctl = dir.str() + "systemctl";
  std::string& program = ServiceApplication().Settings.systemctl;
  const std::string oldProgram = program;
  program = ctl;
  // The expected texts say "after 1 s", so each start or stop wait is bounded at one second here.
  setenv("KELDRUN_SERVICE_WAIT", "1", 1);
  struct Case {
    const char* what;
    const char* script;  // the stand-in's body: $1 is the verb
    bool started, stopped;
    double atLeast;      // seconds the pair of calls takes at least
    std::string why;     // what the start says went wrong
    std::string still;   // what the stop says of a service that still runs
  } cases[] = {
      {"comes up and goes down", "case $1 in is-active) cat $0.state;; start) echo active >$0.state;; "
                                 "stop) echo inactive >$0.state;; esac",
       true, true, 0, "", ""},
      {"pending for ever: each wait ends at the bound", "[ $1 = is-active ] && echo activating; true", false, false, 2,
       "it was not running after 1 s (systemctl is-active Kdr.service answered \"activating\")",
       "it was still running after 1 s (systemctl is-active Kdr.service answered \"activating\")"},
      {"failed while starting", "[ $1 = is-active ] && echo failed; true", false, true, 0,
       "it failed while starting (systemctl is-active Kdr.service answered \"failed\")", ""},
      {"no such unit", "[ $1 = is-active ] && echo inactive; [ $1 = is-active ]", false, false, 0,
       "\"" + ctl + " start Kdr.service\" failed with status 1", ""},
      {"running, and the stop request is refused", "[ $1 = is-active ] && echo active; [ $1 != stop ]", true, false,
       0, "", "\"" + ctl + " stop Kdr.service\" failed with status 1 and it is still running (systemctl is-active "
              "Kdr.service answered \"active\")"},
      {"an answer it does not know", "[ $1 = is-active ] && echo maintenance; true", false, false, 0,
       "its state could not be read (systemctl is-active Kdr.service answered \"maintenance\")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AtomicWriteFile(ctl, std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    const auto t0 = std::chrono::steady_clock::now();
    // The start should change why only when it fails, so a success must leave the marker
    // "untouched".
    std::string why = "untouched";
    EXPECT_EQ(StartInstalledService("", "Kdr", &why), c.started);
    EXPECT_EQ(why, c.started ? "untouched" : c.why);
    // The stop fills still only for the cases that expect it. "no such unit" fails the stop but
    // leaves still empty, because is-active answers inactive.
    std::string still;
    EXPECT_EQ(StopInstalledService("", "Kdr", &still), c.stopped);
    EXPECT_EQ(still, c.still);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The pending case needs at least 2 s, one bound for the start wait and one for the stop wait.
    // The extra 10 s is slack for slow machines.
    EXPECT_GE(secs, c.atLeast);
    EXPECT_LT(secs, c.atLeast + 10);
  }
  // Six cases with one start and one stop each give twelve lines, with each start's line before
  // its stop's.
  EXPECT_EQ(svctest::Lines(ServiceMsgFile).size(), 12u);
  EXPECT_EQ(svctest::Lines(ServiceMsgFile)[0], "Stating the Service.");
  EXPECT_EQ(svctest::Lines(ServiceMsgFile)[1], "Stopping the Service.");
  unsetenv("KELDRUN_SERVICE_WAIT");
  program = oldProgram;
  ServiceMsgFile.clear();
}

}  // namespace
