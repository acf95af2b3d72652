// Version information, programs, network drives and addresses of TGeneralFunctions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "DateUtils.h"
#include "Forms.h"
#include "KeldrunVersion.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uGeneralFunctions.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Fixture shared by the system tests: it switches the process to day-month-year settings and sends
// the object's debug messages into a trace list and a log file in a temporary folder, so each test
// can compare what was reported.
class SystemHelpers : public ::testing::Test {
protected:
  // The settings are saved first so TearDown can restore them; the expected "Compiled on" texts
  // are formatted with these day-month-year settings.
  void SetUp() override {
    saved = FormatSettings;
    FormatSettings = testsupport::DmySettings();
    gf.DoDebug->Msg = [this](const std::string& s) { trace.push_back(s); };
    gf.DoDebug->Zlm_logfname = tmp.str() + "log.txt";
    gf.Zlm_logstr = "PFX";
  }
  void TearDown() override {
    FormatSettings = saved;
    // Resets the global Application after each test, because one test terminates it and later
    // waits must not see that state.
    Application.Reset();
  }
  // Writes a shell script with a "#!/bin/sh" line and mode 0755 so it can be run directly, and
  // returns its full path.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = tmp.str() + name;
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Gives "" when nothing was logged at all, so a test can check for an untouched log with a plain
  // comparison.
  std::string Log() { return FileExists(tmp.str() + "log.txt") ? readFile(tmp.str() + "log.txt") : ""; }
  // Each message is followed by a newline, so a search for "...\n" matches only the end of a whole
  // message.
  std::string Trace() {
    std::string all;
    for (const std::string& l : trace) all += l + "\n";
    return all;
  }
  TFormatSettings saved;
  TempDir tmp;
  TGeneralFunctions gf;
  std::vector<std::string> trace;
};

// The file's modification time as local time in DateTimeToStr form, the same text GetVersion puts
// after "Compiled on"; a failed stat is reported by the EXPECT.
std::string FileDate(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return DateTimeToStr(UnixToLocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
}

// A small ELF file whose only section is a note area holding these notes.
std::string ElfWithNotes(const std::vector<std::pair<std::string, std::string>>& notes) {
  // Writes the low width bytes of v at offset at, least significant byte first.
  auto put = [](std::string& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
  };
  std::string area;
  // Each note is a 12-byte header holding the name size with its terminating NUL, the description
  // size and the type 1, followed by the name and the description, each padded with NULs to a
  // multiple of 4.
  for (const auto& [owner, desc] : notes) {
    std::string n(12, '\0');
    put(n, 0, owner.size() + 1, 4);
    put(n, 4, desc.size(), 4);
    put(n, 8, 1, 4);
    std::string name = owner + '\0';
    // Rounds up to a multiple of 4: "Keldrun" plus NUL is 8 bytes and stays 8, while a 5-byte
    // description would grow to 8.
    name.resize((name.size() + 3) / 4 * 4, '\0');
    std::string d = desc;
    d.resize((d.size() + 3) / 4 * 4, '\0');
    area += n + name + d;
  }
  // A 64-byte header that begins with the ELF magic and records that the section table lies right
  // after the note area, at offset 64 plus the area's size.
  std::string f(64, '\0');
  f.replace(0, 7, "\x7F" "ELF\x02\x01\x01");
  put(f, 0x10, 1, 2);
  put(f, 0x12, 62, 2);
  put(f, 0x14, 1, 4);
  put(f, 0x28, 64 + area.size(), 8);
  put(f, 0x34, 64, 2);
  put(f, 0x3A, 64, 2);
  put(f, 0x3C, 2, 2);
  f += area;
  // Two 64-byte section entries: the first is left empty, and the second describes the note area
  // at file offset 64 with its size and an alignment of 4.
  std::string sh(128, '\0');
  put(sh, 64 + 4, 7, 4);
  put(sh, 64 + 0x18, 64, 8);
  put(sh, 64 + 0x20, area.size(), 8);
  put(sh, 64 + 0x30, 4, 8);
  return f + sh;
}

// GetVersion of the running test binary must report the version macros of this build; the doubled
// "]]" after the file version is part of the expected text.
TEST_F(SystemHelpers, VersionOfTheBuiltExecutable) {
  const std::string exe = gf.GetRealExeName();
  ASSERT_TRUE(FileExists(exe)) << exe;
  EXPECT_EQ(exe, ReadSymLink("/proc/self/exe"));
  EXPECT_EQ(gf.GetVersion(exe), "[Compiled on " + FileDate(exe) + "] [File Version : " KELDRUN_FILE_VERSION
                                "]] [Product Version : " KELDRUN_PRODUCT_VERSION "][" KELDRUN_COMMENTS "]");
  // GetVersion also stores the file version and the comments it read in the object's fields.
  EXPECT_EQ(gf.exeverno, KELDRUN_FILE_VERSION);
  EXPECT_EQ(gf.AppVarComments, KELDRUN_COMMENTS);
}

// Of the two notes, only the one owned by "Keldrun" is read; each translation listed adds its own
// product version and comments in the listed order.
TEST_F(SystemHelpers, VersionOfOtherFiles) {
  const std::string two = tmp.str() + "two";
  writeFile(two, ElfWithNotes({{"GNU", "other"},
                               {"Keldrun",
                                "\\FileVersion=2.5.0.3\n\\VarFileInfo\\Translation=0409fde9 040704b0\n"
                                "\\StringFileInfo\\0409fde9\\ProductVersion=2.5\n\\StringFileInfo\\0409fde9\\Comments=X\n"
                                "\\StringFileInfo\\040704b0\\ProductVersion=2.5 de\n"
                                "\\StringFileInfo\\040704b0\\Comments=Y\n"}}));
  // Both fields are set beforehand, so the checks below show that GetVersion overwrote them; the
  // comments field keeps the last translation's value, "Y".
  gf.exeverno = gf.AppVarComments = "before";
  EXPECT_EQ(gf.GetVersion(two),
            "[Compiled on " + FileDate(two) + "] [File Version : 2.5.0.3]] [Product Version : 2.5][X]] [Product Version : 2.5 de][Y]");
  EXPECT_EQ(gf.exeverno, "2.5.0.3");
  EXPECT_EQ(gf.AppVarComments, "Y");

  // For a file version with a part of 70000, GetVersion stops and returns only the text it built
  // before reading the version.
  const std::string bad = tmp.str() + "bad";
  writeFile(bad, ElfWithNotes({{"Keldrun", "\\FileVersion=1.70000.0.0\n"}}));
  EXPECT_EQ(gf.GetVersion(bad), "[Compiled on " + FileDate(bad));  // the text built so far

  writeFile(tmp.str() + "plain.txt", "no version here");
  writeFile(tmp.str() + "foreign", ElfWithNotes({{"GNU", "x"}}));
  // The header ends at 64, the note header at 76 and the name at 84, so cutting the file at 90
  // ends it inside the description and removes the section table.
  std::string cut = ElfWithNotes({{"Keldrun", "\\FileVersion=1.0.0.0\n"}});
  cut.resize(90);
  writeFile(tmp.str() + "cut", cut);
  gf.exeverno = "kept";
  // A plain text file, a file with only a foreign note, a cut file and a missing file all give ""
  // and leave exeverno as it was.
  for (const char* f : {"plain.txt", "foreign", "cut", "missing"}) EXPECT_EQ(gf.GetVersion(tmp.str() + f), "") << f;
  EXPECT_EQ(gf.exeverno, "kept");
}

// A missing file gives false; for a script, the .out file is already there when the call returns,
// so the call waited through the script's 0.2 s sleep.
TEST_F(SystemHelpers, ProgramsRunAndAreAwaited) {
  EXPECT_FALSE(gf.ShellExecute_WithInfo(tmp.str() + "missing"));
  const std::string child = Script("child.sh", "sleep 0.2\necho ran > \"$0.out\"\n");
  EXPECT_TRUE(gf.ShellExecute_WithInfo(child));
  EXPECT_EQ(readFile(child + ".out"), "ran\n");  // waited for its end
  EXPECT_TRUE(trace.empty());

  // A file that is no program goes to the opener as one argument.
  gf.SystemSettings.Opener = Script("opener.sh", "printf '%s|' \"$#\" \"$@\" > \"$0.out\"\n");
  const std::string doc = tmp.str() + "my report; final.txt";
  writeFile(doc, "x");
  EXPECT_TRUE(gf.ShellExecute_WithInfo(doc));
  EXPECT_EQ(readFile(tmp.str() + "opener.sh.out"), "1|" + doc + "|");
}

// Each file is executable by mode but cannot be run by the kernel; each must go to the opener,
// none may be run by a shell, and nothing may be traced or logged.
TEST_F(SystemHelpers, AnExecutableDocumentGoesToTheOpener) {
  gf.SystemSettings.Opener = Script("opener.sh", "printf '%s|' \"$#\" \"$@\" >> \"$0.out\"\n");
  // Files the kernel cannot run although their execute bit is set, as on a
  // share mounted 0755. Run by a shell, the first would leave a file behind.
  const struct {
    const char* name;
    std::string content;
  } docs[] = {
      {"doc.txt", "text\n"},
      {"script-like.txt", "echo ran > \"$0.ran\"\n"},
      {"empty.pdf", ""},
      {"foreign.bin", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16) + std::string(48, '\0')},
  };
  // The opener appends, so the expected record grows by one entry for each document.
  std::string want;
  for (const auto& d : docs) {
    const std::string doc = tmp.str() + d.name;
    writeFile(doc, d.content);
    ::chmod(doc.c_str(), 0755);
    EXPECT_TRUE(gf.ShellExecute_WithInfo(doc)) << d.name;
    EXPECT_FALSE(FileExists(doc + ".ran")) << d.name;
    want += "1|" + doc + "|";
  }
  EXPECT_EQ(readFile(tmp.str() + "opener.sh.out"), want);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Log(), "");
}

// An opener that exits with status 3 makes the call fail; the same message is traced for a
// mode-0644 file and a mode-0755 file, and it is logged twice with CRLF line ends.
TEST_F(SystemHelpers, AnOpenerThatFailsIsNoSuccess) {
  gf.SystemSettings.Opener = Script("opener.sh", "exit 3\n");
  const std::string doc = tmp.str() + "doc.txt";
  writeFile(doc, "text\n");
  const std::string msg = gf.SystemSettings.Opener + " could not open " + doc + " - exit status 3";
  for (const unsigned mode : {0644u, 0755u}) {  // a plain document, and one the kernel cannot run
    trace.clear();
    ::chmod(doc.c_str(), mode);
    EXPECT_FALSE(gf.ShellExecute_WithInfo(doc)) << mode;
    EXPECT_EQ(Trace(), "ShellExecute_WithInfo - " + msg + "\n") << mode;
  }
  const std::string logLine = "PFX\\uGeneralFunctions\\ShellExecute_WithInfo - " + msg + "\r\n";
  EXPECT_EQ(Log(), logLine + logLine);
  // A program's own status is its result: it was started.
  EXPECT_TRUE(gf.ShellExecute_WithInfo(Script("fails.sh", "exit 4\n")));
}

// The script's interpreter does not exist, so starting it fails with ENOENT; the message names the
// program and the file, which here are the same path.
TEST_F(SystemHelpers, AFailedStartIsTracedAndLogged) {
  const std::string broken = Script("broken.sh", "");
  // Overwrites the body after Script has set the mode, so the file stays executable.
  writeFile(broken, "#!/nonexistent/interpreter\n");
  EXPECT_FALSE(gf.ShellExecute_WithInfo(broken));
  ASSERT_EQ(trace.size(), 1u);
  const std::string msg = "cannot start " + broken + " for " + broken + " - " + SysErrorMessage(ENOENT);
  EXPECT_EQ(trace[0], "ShellExecute_WithInfo - " + msg);
  EXPECT_EQ(Log(), "PFX\\uGeneralFunctions\\ShellExecute_WithInfo - " + msg + "\r\n");

  trace.clear();
  // An opener path that does not exist is reported as a failed start of the opener.
  gf.SystemSettings.Opener = tmp.str() + "no-opener";
  writeFile(tmp.str() + "doc.txt", "x");
  EXPECT_FALSE(gf.ShellExecute_WithInfo(tmp.str() + "doc.txt"));
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_NE(trace[0].find("cannot start " + tmp.str() + "no-opener"), std::string::npos);
}

// The script replaces itself with a 60 s sleep; another thread terminates the Application after
// 200 ms, and the wait must end then while the call still reports success.
TEST_F(SystemHelpers, TheWaitEndsWhenTheApplicationEnds) {
  const std::string slow = Script("slow.sh", "exec sleep 60 >/dev/null 2>&1\n");
  std::thread stopper([] {
    Sleep(200);
    Application.Terminate();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gf.ShellExecute_WithInfo(slow));
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  // At least 200 ms shows the call waited until Terminate, and under 30 s shows it did not wait
  // for the sleep to end.
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(30));
}

// Network drives, with stand-ins for the mount and unmount programs that
// record their arguments, environment and input under the test folder.
class NetworkDrives : public SystemHelpers {
protected:
  // Scripts take the place of the mount and unmount programs and write their records under
  // STANDIN_DIR; PASSWD is set in the parent so a test can check that it never reaches the mount
  // program's environment.
  void SetUp() override {
    SystemHelpers::SetUp();
    drives = tmp.str() + "drives/";
    ForceDirectories(drives);
    ::setenv("STANDIN_DIR", tmp.str().c_str(), 1);
    ::setenv("PASSWD", "inherited-secret", 1);
    gf.SystemSettings.DrivesFolder = drives;
    // The mount script records its arguments and environment and reads the password from the
    // descriptor named in PASSWD_FD; MOUNT_MODE makes it fail with error 13 or 112, and otherwise
    // it leaves a "mounted" marker in the target folder.
    gf.SystemSettings.MountProgram = Script("mount.sh",
                                            "printf '[%s]' \"$@\" >> \"$STANDIN_DIR/mount.args\"\n"
                                            "echo >> \"$STANDIN_DIR/mount.args\"\n"
                                            "env > \"$STANDIN_DIR/mount.env\"\n"
                                            "cat <&\"$PASSWD_FD\" > \"$STANDIN_DIR/mount.input\"\n"
                                            "case \"$MOUNT_MODE\" in\n"
                                            "  logon) echo 'mount error(13): Permission denied' >&2; exit 32;;\n"
                                            "  down) echo 'mount error(112): Host is down' >&2; exit 32;;\n"
                                            "esac\n"
                                            "touch \"$2/mounted\"\n");
    // The unmount script fails with "not mounted" unless the marker is present, and removes the
    // marker when it is.
    gf.SystemSettings.UnmountProgram = Script("umount.sh",
                                              "printf '[%s]' \"$@\" >> \"$STANDIN_DIR/umount.args\"\n"
                                              "echo >> \"$STANDIN_DIR/umount.args\"\n"
                                              "[ -e \"$1/mounted\" ] || { echo \"umount: $1: not mounted.\" >&2; exit 32; }\n"
                                              "rm \"$1/mounted\"\n");
    gf.sMapUserName = "clerk";
    gf.sMapPassword = "s3cr\xC3\xA9t pass";
  }
  // MOUNT_MODE is cleared here too, so a failure mode set by one test does not reach the next.
  void TearDown() override {
    ::unsetenv("STANDIN_DIR");
    ::unsetenv("PASSWD");
    ::unsetenv("MOUNT_MODE");
    SystemHelpers::TearDown();
  }
  // Gives "" when the script never wrote that record.
  std::string Recorded(const char* name) {
    const std::string p = tmp.str() + name;
    return FileExists(p) ? readFile(p) : "";
  }
  std::string drives;
};

// With an empty password the path counts as accessible and nothing is mounted; DisconnectMap then
// has no drive to release and reports nothing.
TEST_F(NetworkDrives, NoCredentialsNoMapping) {
  gf.sMapPassword.clear();
  EXPECT_TRUE(gf.IsAccessiblePath("\\\\server\\share"));
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Recorded("mount.args"), "");
  EXPECT_FALSE(gf.DisconnectMap("", false));  // no drive yet: nothing at all
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Recorded("umount.args"), "");
}

// Backslashes become slashes and the trailing one is dropped; the share is mounted on folder Z
// with only the user name as an option, while the password reaches the program on descriptor 0 and
// nowhere else.
TEST_F(NetworkDrives, MappingMountsTheShareWithThePasswordOnItsPipeOnly) {
  EXPECT_TRUE(gf.IsAccessiblePath("\\\\server\\share\\dir\\"));
  EXPECT_EQ(Recorded("mount.args"), "[//server/share/dir][" + drives + "Z][-o][username=clerk]\n");
  EXPECT_EQ(Recorded("mount.input"), gf.sMapPassword);
  const std::string env = Recorded("mount.env");
  EXPECT_NE(env.find("PASSWD_FD=0\n"), std::string::npos);
  EXPECT_EQ(env.find("inherited-secret"), std::string::npos);
  EXPECT_EQ(env.find("s3cr"), std::string::npos);
  EXPECT_EQ(Recorded("mount.args").find("s3cr"), std::string::npos);
  EXPECT_EQ(Trace().find("s3cr"), std::string::npos);
  EXPECT_EQ(Log().find("s3cr"), std::string::npos);
  EXPECT_TRUE(FileExists(drives + "Z/mounted"));
  // The first call found nothing to unmount: traced and logged, not raised.
  EXPECT_NE(Trace().find("Disconnecting Network Drive umount: " + drives + "Z: not mounted.\n"), std::string::npos);
  EXPECT_NE(Log().find("PFX\\uGeneralFunctions\\DisconnectMap - umount: " + drives + "Z: not mounted."),
            std::string::npos);
  EXPECT_NE(Trace().find("Connecting Z:\n"), std::string::npos);
  EXPECT_NE(Trace().find("Mapping Network Drive Success\n"), std::string::npos);

  // The second call keeps the drive, unmounts it first and maps again.
  trace.clear();
  EXPECT_TRUE(gf.IsAccessiblePath("\\\\server\\share"));
  EXPECT_EQ(Recorded("umount.args"), "[" + drives + "Z]\n[" + drives + "Z]\n");
  EXPECT_EQ(trace.front().rfind("DisconnectMap starts", 0), 0u);
  EXPECT_EQ(trace[1], "Disconnecting Z:");
  EXPECT_EQ(trace[3], "IsAccessiblePath - Connecting to Network Drive Starts.");
  EXPECT_EQ(trace.back(), "IsAccessiblePath - Connecting to Network Drive Ends.");
  EXPECT_TRUE(FileExists(drives + "Z/mounted"));

  // Unmounting with true removes the marker; the next call fails to unmount and, as its comment
  // says, gives up the drive.
  EXPECT_TRUE(gf.DisconnectMap("", true));
  EXPECT_FALSE(FileExists(drives + "Z/mounted"));
  EXPECT_FALSE(gf.DisconnectMap("", false));  // nothing mounted now; the drive is given up
  trace.clear();
  EXPECT_FALSE(gf.DisconnectMap("", false));
  EXPECT_TRUE(trace.empty());
}

// Z holds a file and a file named y exists, so both are passed over; the empty folder X counts as
// free and is used.
TEST_F(NetworkDrives, TakenLettersAreSkipped) {
  ForceDirectories(drives + "Z");
  writeFile(drives + "Z/file", "x");
  writeFile(drives + "y", "a file with the name");
  ForceDirectories(drives + "X");  // empty: free
  EXPECT_TRUE(gf.IsAccessiblePath("//server/share"));
  EXPECT_EQ(Recorded("mount.args"), "[//server/share][" + drives + "X][-o][username=clerk]\n");
}

// With every letter from B to Z holding a file, no folder is free, and the call raises before any
// mount.
TEST_F(NetworkDrives, NoFreeLetterRaises) {
  for (char c = 'B'; c <= 'Z'; ++c) {
    ForceDirectories(drives + c);
    writeFile(drives + c + "/file", "x");
  }
  // The inner catch checks the message and rethrows so that EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          gf.IsAccessiblePath("//server/share");
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message, "ErrorCode." + IntToStr(EBUSY) + " NetWorkMapping connection problem.");
          throw;
        }
      },
      Exception);
  EXPECT_EQ(Recorded("mount.args"), "");
}

// Error 13 from mount makes the call return false without an exception; it is still traced and
// logged, and the closing "Ends" message is still traced.
TEST_F(NetworkDrives, AFailedLogonGivesFalseQuietly) {
  ::setenv("MOUNT_MODE", "logon", 1);
  EXPECT_FALSE(gf.IsAccessiblePath("//server/share"));
  EXPECT_NE(Trace().find("Mapping Network Drive 13 - mount error(13): Permission denied\n"), std::string::npos);
  EXPECT_NE(Log().find("Connecting Network Drive ERPFX\\uGeneralFunctions\\ConnectMap - 13 - mount error(13): Permission denied"),
            std::string::npos);
  EXPECT_EQ(trace.back(), "IsAccessiblePath - Connecting to Network Drive Ends.");
  EXPECT_EQ(Trace().find("s3cr"), std::string::npos);
}

// Any other mount error, here 112, raises an Exception carrying that code, and the closing "Ends"
// message is never traced.
TEST_F(NetworkDrives, OtherFailuresRaise) {
  ::setenv("MOUNT_MODE", "down", 1);
  try {
    gf.IsAccessiblePath("//server/share");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "ErrorCode.112 NetWorkMapping connection problem.");
  }
  EXPECT_NE(Trace().find("ConnectMap - 112 - mount error(112): Host is down\n"), std::string::npos);
  EXPECT_NE(Log().find("PFX\\uGeneralFunctions\\ConnectMap - 112 - mount error(112): Host is down"), std::string::npos);
  EXPECT_EQ(Trace().find("Connecting to Network Drive Ends."), std::string::npos);

  // A user name that the mount options would split is refused before any mount.
  ::unsetenv("MOUNT_MODE");
  // A comma, a percent sign or a newline in the user name raises before mount runs, so the record
  // keeps only the earlier line.
  for (const char* user : {"a,uid=0", "a%b", "a\nb"}) {
    gf.sMapUserName = user;
    EXPECT_THROW(gf.IsAccessiblePath("//server/share"), Exception) << user;
  }
  EXPECT_EQ(Recorded("mount.args"), "[//server/share][" + drives + "Z][-o][username=clerk]\n");

  gf.sMapUserName = "clerk";
  // A mount program that does not exist also raises.
  gf.SystemSettings.MountProgram = tmp.str() + "no-mount";
  EXPECT_THROW(gf.IsAccessiblePath("//server/share"), Exception);
}

// GetIP must return a dotted IPv4 address; GetIPAddress returns either one or the text "No. IP
// Address"; TrimAppMemorySize only has to return.
TEST_F(SystemHelpers, Addresses) {
  in_addr a{};
  const std::string ip = gf.GetIP();
  EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  const std::string byName = gf.GetIPAddress();
  EXPECT_TRUE(byName == "No. IP Address" || ::inet_pton(AF_INET, byName.c_str(), &a) == 1) << byName;
  gf.TrimAppMemorySize();
}

}  // namespace
