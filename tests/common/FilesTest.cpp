// File, folder, list-file, INI and XML node helpers of TGeneralFunctions.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "IniFiles.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "XmlDom.h"
#include "uCompress.h"
#include "uGeneralFunctions.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Each test gets its own object, temporary folder and trace of debug messages; the process-wide
// FormatSettings are saved and restored around it.
class Files : public ::testing::Test {
protected:
  // Default format settings and a dot separator keep parsing independent of the machine locale;
  // debug messages go to trace and the log goes into the temporary folder.
  void SetUp() override {
    saved = FormatSettings;
    FormatSettings = TFormatSettings{};
    gf.LocDecimalSeparator = ".";
    gf.DoDebug->Msg = [this](const std::string& s) { trace.push_back(s); };
    gf.DoDebug->Zlm_logfname = tmp.str() + "log.txt";
  }
  void TearDown() override { FormatSettings = saved; }
  // A missing file reads as no lines.
  std::vector<std::string> Lines(const std::string& path) {
    TStringList l;
    if (FileExists(path)) l.LoadFromFile(path);
    return l.ToVector();
  }
  TFormatSettings saved;
  TempDir tmp;
  TGeneralFunctions gf;
  std::vector<std::string> trace;
};

std::vector<std::string> Items(const TStringList& l) { return l.ToVector(); }

// Sets access and modification time to the same whole second.
void SetMTime(const std::string& path, time_t secs) {
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The cases require one @, a dot in the domain with a name before it and at least two characters
// after the last dot, and no blanks, double dots or bytes outside ASCII; a trailing blank and an
// empty local part pass.
TEST_F(Files, IsValidEmailid) {
  struct Case { const char* mail; bool want; };
  const Case cases[] = {
      {"a@b.qq", true},   {"a@abc.qqq", true}, {"a@b.q", false},  {"a@bc.q", false},       {"a@bqqq", false},
      {"a@.qqq", false},  {"a@b.q.", false},   {"a@b.qqq ", true}, {"a@b@c.qqq", false},   {"@abc.qqq", true},
      {"A@abc.qqq", true}, {"a b@abc.qqq", false}, {"a..b@abc.qqq", false}, {"abc.qqq", false}, {"a@\xC3\xA9.qqq", false},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.IsValidEmailid(c.mail), c.want) << c.mail;
}

// Empty pieces before or between delimiters are kept, a trailing delimiter adds none, and a
// two-character delimiter matches only as a whole.
TEST_F(Files, SplitString) {
  struct Case { const char* s; const char* delim; std::vector<std::string> want; };
  const std::vector<Case> cases = {
      {"a,,b", ",", {"a", "", "b"}}, {",a", ",", {"", "a"}},      {"a,b,", ",", {"a", "b"}},
      {"a,b", ",,", {"a,b"}},        {"", ",", {}},               {"x\xC3\xA9y\xC3\xA9", "\xC3\xA9", {"x", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Items(*gf.SplitString(c.s, c.delim)), c.want) << c.s;
}

TEST_F(Files, ReadFileName) {
  struct Case { const char* in; const char* name; const char* path; };
  const Case cases[] = {
      {"C:\\dir\\file.txt", "file.txt", "C:\\dir\\"}, {"C:\\dir\\", "dir\\", "C:\\"}, {"name.txt", "name.txt", "kept"},
      {"dir\\", "", "kept"},                           {"/srv/a/b.xml", "b.xml", "/srv/a/"},
  };
  for (const Case& c : cases) {
    std::string path = "kept";
    EXPECT_EQ(gf.ReadFileName(c.in, path), c.name) << c.in;
    EXPECT_EQ(path, c.path) << c.in;
  }
}

TEST_F(Files, NumberFormatsAndRounding) {
  EXPECT_EQ(gf.MakeFormatString(10, 2), "######0.00");
  EXPECT_EQ(gf.MakeFormatString(5, 0), "#####");
  EXPECT_EQ(gf.MakeFormatString(3, 2), "0.00");
  EXPECT_EQ(gf.MakeFormatString(4, 0), "####");
  struct Case { double num; int d; double want; };
  const Case cases[] = {{2.345, 2, 2.35}, {2.344, 2, 2.34}, {-2.345, 2, -2.34}, {1.5, 3, 1.5},
                        {0, 2, 0},        {7, 0, 7},         {1.25, -100, 1.25}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(gf.PRound(c.num, c.d), c.want) << c.num << " " << c.d;
  gf.LocDecimalSeparator = ",";  // out of step with the process: "0,0" is no number
  // Even zero goes through text with that separator, so EConvertError is raised.
  EXPECT_THROW(gf.PRound(0, 2), EConvertError);
}

// A lower-case r or l picks the trimmed side of the =, and another letter gives empty text;
// counted matches do not overlap, and the last argument turns case on.
TEST_F(Files, SmallTextRules) {
  EXPECT_EQ(gf.GetValueFromStringList("size = 10", "r"), "10");
  EXPECT_EQ(gf.GetValueFromStringList("size = 10", "l"), "size");
  EXPECT_EQ(gf.GetValueFromStringList("size = 10", "R"), "");
  EXPECT_EQ(gf.GetValueFromStringList(" plain ", "r"), "plain");
  EXPECT_EQ(gf.GetValueFromStringList("plain", "l"), "");
  EXPECT_EQ(gf.SubStringOccurences("aa", "aaaa", true), 2);
  EXPECT_EQ(gf.SubStringOccurences("A", "aAa", false), 3);
  EXPECT_EQ(gf.SubStringOccurences("A", "aAa", true), 1);
  EXPECT_EQ(gf.SubStringOccurences("", "aAa", true), 0);
  EXPECT_EQ(gf.getValueBetweenCurlyBraces("{a}x{b}"), "a,b");
  EXPECT_EQ(gf.getValueBetweenCurlyBraces("{}{a}"), "a");
  EXPECT_EQ(gf.getValueBetweenCurlyBraces("}x{a}"), "a");
  EXPECT_EQ(gf.getValueBetweenCurlyBraces("no braces"), "");
  // Positions are 1-based with 0 for none; a two-character separator is never found.
  EXPECT_EQ(gf.PosOfLastSeperator("a\\b\\c", "\\"), 4);
  EXPECT_EQ(gf.PosOfLastSeperator("abc", "\\"), 0);
  EXPECT_EQ(gf.PosOfLastSeperator("\xC3\xA9/x/y", "/"), 4);  // counts characters
  EXPECT_EQ(gf.PosOfLastSeperator("a//b", "//"), 0);
}

// A replacement is applied again to text it creates, so aaaab collapses to b, while one that
// itself holds the search text ends after one pass.
TEST_F(Files, ReplaceStrSearchesAgainAndEnds) {
  struct Case { const char* s; const char* find; const char* repl; const char* want; };
  const Case cases[] = {
      {"abcabc", "b", "y", "aycayc"}, {"aab", "ab", "b", "b"},       {"aaaab", "ab", "b", "b"},
      {"abc", "", "z", "abc"},        {"aab", "ab", "bb", "bbb"},    {"xax", "a", "aa", "xaax"},  // holds "a": one pass
      {"abab", "ab", "xaby", "xabyxaby"},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.ReplaceStr(c.s, c.find, c.repl), c.want) << c.s << " " << c.find;
  EXPECT_EQ(gf.ReplaceStr(std::string(100000, 'a') + "b", "ab", "b"), "b");  // stays linear
  // aabb becomes abbaab, which holds ab again and keeps growing, so Exception is raised.
  EXPECT_THROW(gf.ReplaceStr("aabb", "ab", "bbaa"), Exception);            // grows for ever
}

// Names are relative to IniFolder; sections and keys match without case, so main writes into
// [Main], and lines end in CRLF.
TEST_F(Files, IniReadAndWriteInTheIniFolder) {
  gf.SystemSettings.IniFolder = tmp.path().string();
  EXPECT_EQ(gf.IRead("app.ini", "Main", "Name"), "");
  gf.IWrite("app.ini", "Main", "Name", "Keldrun");
  gf.IWrite("app.ini", "main", "Other", "1");
  EXPECT_EQ(readFile(tmp.str() + "app.ini"), "[Main]\r\nName=Keldrun\r\nOther=1\r\n");
  EXPECT_EQ(gf.IRead("app.ini", "MAIN", "name"), "Keldrun");
  EXPECT_EQ(gf.IRead("app.ini", "Main", "missing"), "");
  // A value with a line break is refused, and Other keeps 1.
  EXPECT_THROW(gf.IWrite("app.ini", "Main", "Name", "x\r\nOther=2"), EIniFileException);
  EXPECT_EQ(gf.IRead("app.ini", "Main", "Other"), "1");
  // Quotes written by hand are stripped on read; quotes written by IWrite read back.
  writeFile(tmp.str() + "quoted.ini", "[Main]\r\nd=\"double\"\r\n");
  EXPECT_EQ(gf.IRead("quoted.ini", "Main", "d"), "double");
  gf.IWrite("quoted.ini", "Main", "d", "\"again\"");
  EXPECT_EQ(gf.IRead("quoted.ini", "Main", "d"), "\"again\"");
  TGeneralFunctions fresh;
  EXPECT_EQ(fresh.SystemSettings.IniFolder, ExePath());
}

// The key matches without case, the first line wins, and the value is everything after the first
// =; a missing key or file gives empty text.
TEST_F(Files, ReadListFile) {
  writeFile(tmp.str() + "list.txt", "Host=a=b\r\nhost=second\r\nport=5\r\n");
  EXPECT_EQ(gf.ReadListFile(tmp.str() + "list.txt", "HOST"), "a=b");
  EXPECT_EQ(gf.ReadListFile(tmp.str() + "list.txt", "none"), "");
  EXPECT_EQ(gf.ReadListFile(tmp.str() + "missing.txt", "port"), "");
}

// SeekNode compares names, attributes and text with case, so the text search skips Item and finds
// id 3; FindNode ignores case and takes the first match.
TEST_F(Files, XmlNodes) {
  XmlDocument doc = XmlDocument::parse(
      "<r><item id='1'>a</item><Item id='2'>b</Item><item id='3'>b</item><item>b<x/></item><item>b</item><k/></r>");
  XmlNode root = doc.documentElement();
  EXPECT_EQ(gf.SeekNode(root, "item", "id", "3").attribute("id"), "3");
  EXPECT_TRUE(gf.SeekNode(root, "item", "id", "2").isNull());  // name compared with case
  EXPECT_TRUE(gf.SeekNode(root, "item", "ID", "1").isNull());
  EXPECT_EQ(gf.SeekNode(root, "item", "b").attribute("id"), "3");
  EXPECT_TRUE(gf.SeekNode(root, "item", "B").isNull());
  EXPECT_EQ(gf.FindNode(root, "ITEM").attribute("id"), "1");
  EXPECT_TRUE(gf.FindNode(root, "none").isNull());
  EXPECT_TRUE(gf.SeekNode(XmlNode(), "item", "b").isNull());
  // writenode updates and returns an existing child, or appends a new one at the end.
  XmlNode k = gf.writenode(root, "k", "v");
  EXPECT_EQ(k.text(), "v");
  EXPECT_EQ(gf.writenode(root, "new", "w").text(), "w");
  EXPECT_EQ(root.childElements().back().nodeName(), "new");
  EXPECT_EQ(gf.writenode(root, "k", "v2"), k);
  EXPECT_EQ(k.text(), "v2");
}

// The wildcard ignores case and stays in the named folder, so sub.tmp and its file remain.
TEST_F(Files, DeleteFilesFromFolderTakesFilesOnly) {
  const std::string d = tmp.str();
  for (const char* f : {"a.tmp", "B.TMP", "c.txt", "Keep.tmp.bak"}) writeFile(d + f, "x");
  ForceDirectories(d + "sub.tmp");
  writeFile(d + "sub.tmp/in.tmp", "x");
  gf.DeleteFilesFromFolder(d + "*.tmp");
  EXPECT_FALSE(FileExists(d + "a.tmp"));
  EXPECT_FALSE(FileExists(d + "B.TMP"));
  EXPECT_TRUE(FileExists(d + "c.txt"));
  EXPECT_TRUE(FileExists(d + "Keep.tmp.bak"));
  EXPECT_TRUE(FileExists(d + "sub.tmp/in.tmp"));
  gf.DeleteFilesFromFolder(d + "C.TXT");  // a plain name is that name
  EXPECT_TRUE(FileExists(d + "c.txt"));
  gf.DeleteFilesFromFolder(d + "sub.tmp");  // a folder is never removed
  EXPECT_TRUE(DirectoryExists(d + "sub.tmp"));
}

// A missing file counts as read-only, yet RemoveReadOnly fails on it; on a writable file it
// succeeds.
TEST_F(Files, ReadOnlyFiles) {
  const std::string f = tmp.str() + "ro.txt";
  writeFile(f, "x");
  EXPECT_FALSE(gf.FileIsReadOnly(f));
  EXPECT_TRUE(gf.RemoveReadOnly(f));
  ::chmod(f.c_str(), 0444);
  EXPECT_TRUE(gf.FileIsReadOnly(f));
  EXPECT_TRUE(gf.RemoveReadOnly(f));
  EXPECT_FALSE(gf.FileIsReadOnly(f));
  EXPECT_TRUE(gf.FileIsReadOnly(tmp.str() + "missing"));
  EXPECT_FALSE(gf.RemoveReadOnly(tmp.str() + "missing"));

  // Only a file that FileIsReadOnly reports is deleted, so nothing is traced here.
  gf.DeleteReadOnlyFile(f);  // not read-only: left alone
  EXPECT_TRUE(FileExists(f));
  EXPECT_TRUE(trace.empty());
  ::chmod(f.c_str(), 0444);
  gf.DeleteReadOnlyFile(f);
  EXPECT_FALSE(FileExists(f));
  EXPECT_EQ(trace, (std::vector<std::string>{"Removing ReadOnly mode from the file", "Deleting the file again",
                                             "File has been deleted successfully."}));
  trace.clear();
  const std::string missing = tmp.str() + "missing";
  // Counted as read-only, the missing file is still tried; the failure is traced with the system
  // error text and logged as one line.
  gf.DeleteReadOnlyFile(missing);
  const std::string err = SysErrorMessage(ENOENT);
  EXPECT_EQ(trace, (std::vector<std::string>{"Removing ReadOnly mode from the file", "Deleting the file again",
                                             "Error while deleting file " + missing, "Error : " + err}));
  EXPECT_EQ(Lines(tmp.str() + "log.txt"),
            (std::vector<std::string>{"uGeneralFunction\\DeleteReadOnlyFile - Error : " + err}));
}

// IsDirectoryEmpty deletes a Thumbs.db while checking; a missing folder counts as empty, a hidden
// file makes the folder not empty.
TEST_F(Files, EmptyFoldersAndTheirPruning) {
  const std::string d = tmp.str();
  ForceDirectories(d + "only/");
  writeFile(d + "only/Thumbs.db", "x");
  EXPECT_TRUE(gf.IsDirectoryEmpty(d + "only"));
  EXPECT_FALSE(FileExists(d + "only/Thumbs.db"));
  EXPECT_TRUE(gf.IsDirectoryEmpty(d + "missing"));
  writeFile(d + "only/.x", "");
  EXPECT_FALSE(gf.IsDirectoryEmpty(d + "only/"));

  // Empty folders are removed upward from the given one, with a thumbs.db of any case not counting
  // as content, until a, which holds keep.txt; a missing path raises nothing.
  ForceDirectories(d + "a/b/c/");
  writeFile(d + "a/keep.txt", "x");
  writeFile(d + "a/b/thumbs.db", "x");
  gf.DeleteDirectories(d + "a/b/c/");
  EXPECT_FALSE(DirectoryExists(d + "a/b"));
  EXPECT_TRUE(FileExists(d + "a/keep.txt"));
  gf.DeleteDirectories(d + "a/");  // not empty: stays
  EXPECT_TRUE(DirectoryExists(d + "a"));
  gf.DeleteDirectories(d + "nothing/here/");
}

// Only .res and .cls files, in any case, are removed from StartPath/Structures/AppName; a missing
// folder is no error.
TEST_F(Files, DeleteStructureResource) {
  gf.StartPath = tmp.str();
  gf.AppName = "App";
  const std::string s = tmp.str() + "Structures/App/";
  ForceDirectories(s);
  for (const char* f : {"a.res", "B.RES", "c.cls", "d.xml"}) writeFile(s + f, "x");
  gf.DeleteStructureResource();
  EXPECT_FALSE(FileExists(s + "a.res") || FileExists(s + "B.RES") || FileExists(s + "c.cls"));
  EXPECT_TRUE(FileExists(s + "d.xml"));
  gf.AppName = "Missing";
  gf.DeleteStructureResource();
}

// A folder sums only its own files, 10 + 20 = 30, and skips sub; a pattern sums its matches, and a
// missing name gives 0.
TEST_F(Files, FileSizeByWhatExists) {
  const std::string d = tmp.str();
  ForceDirectories(d + "f.d/sub");
  writeFile(d + "f.d/ten", std::string(10, 'x'));
  writeFile(d + "f.d/twenty.txt", std::string(20, 'x'));
  writeFile(d + "f.d/sub/big", std::string(100, 'x'));
  writeFile(d + "noext", std::string(7, 'x'));
  EXPECT_EQ(gf.FileSize(d + "f.d"), 30);   // a folder with a dot in its name
  EXPECT_EQ(gf.FileSize(d + "f.d/"), 30);
  EXPECT_EQ(gf.FileSize(d + "noext"), 7);  // a file without an extension
  EXPECT_EQ(gf.FileSize(d + "f.d/twenty.txt"), 20);
  EXPECT_EQ(gf.FileSize(d + "f.d/t*"), 30);
  EXPECT_EQ(gf.FileSize(d + "missing.txt"), 0);
  // Totals past 2 GiB do not wrap (sparse files take no room).
  for (const char* f : {"f.d/big1", "f.d/big2"}) {
    // Two sparse 3 GiB files make 6 GiB plus 30, which needs a 64-bit sum.
    const int fd = ::open((d + f).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
    ::close(fd);
  }
  EXPECT_EQ(gf.FileSize(d + "f.d"), (6LL << 30) + 30);
}

// Bare names of the matching files, oldest first, replace the list; the equal times of b2 and d2
// come out in that order.
TEST_F(Files, GetSortedFileListOldestFirst) {
  const std::string d = tmp.str();
  const time_t base = 1700000000;
  struct F { const char* name; int t; };
  for (const F& f : {F{"c3.txt", 3}, F{"a1.txt", 1}, F{"b2.txt", 2}, F{"d2.txt", 2}, F{"e.log", 0}}) {
    writeFile(d + f.name, "x");
    SetMTime(d + f.name, base + f.t);
  }
  TStringList fl;
  fl.Add("old");
  gf.GetSortedFileList(&fl, d + "*.txt");
  EXPECT_EQ(Items(fl), (std::vector<std::string>{"a1.txt", "b2.txt", "d2.txt", "c3.txt"}));
  // No match leaves the list empty; a null list raises Exception.
  gf.GetSortedFileList(&fl, d + "none*");
  EXPECT_TRUE(fl.IsEmpty());
  EXPECT_THROW(gf.GetSortedFileList(nullptr, d + "*"), Exception);
}

// An exclusive flock on another descriptor makes the file in use until that descriptor is closed;
// a missing file or a folder is not in use.
TEST_F(Files, IsFileInUse) {
  const std::string f = tmp.str() + "f.txt";
  EXPECT_FALSE(gf.IsFileInUse(f));
  writeFile(f, "x");
  EXPECT_FALSE(gf.IsFileInUse(f));
  const int fd = ::open(f.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(gf.IsFileInUse(f));
  ::close(fd);
  EXPECT_FALSE(gf.IsFileInUse(f));
  EXPECT_FALSE(gf.IsFileInUse(tmp.path().string()));  // a folder is no file
}

// Only a file name, not a folder name, that starts with lower-case c__ counts.
TEST_F(Files, CompressedFiles) {
  EXPECT_TRUE(gf.CheckIfCompressedFile("/x/c__a.xml"));
  EXPECT_FALSE(gf.CheckIfCompressedFile("/x/C__a.xml"));
  EXPECT_FALSE(gf.CheckIfCompressedFile("/c__x/a.xml"));
  const std::string d = tmp.str();
  writeFile(d + "plain", "<r>data</r>");
  // The twin without c__ is written beside the packed file and its path is returned; the packed
  // file stays, and a missing one returns its own path.
  TCompress().CompressFile(d + "plain", d + "c__a.xml");
  EXPECT_EQ(gf.DeCompressFile(d + "c__a.xml"), d + "a.xml");
  EXPECT_EQ(readFile(d + "a.xml"), "<r>data</r>");
  EXPECT_TRUE(FileExists(d + "c__a.xml"));
  EXPECT_EQ(gf.DeCompressFile(d + "c__missing.xml"), d + "c__missing.xml");
  // A damaged file raises and leaves the twin as it was.
  writeFile(d + "c__bad.xml", std::string("\x05\0\0\0garbage", 11));
  writeFile(d + "bad.xml", "old");
  EXPECT_THROW(gf.DeCompressFile(d + "c__bad.xml"), Exception);
  EXPECT_EQ(readFile(d + "bad.xml"), "old");
}

}  // namespace

// A FIFO (whose open waits for a writer), a folder or a device where a file
// is read (also through a link) is refused at once, by its name; GetVersion
// gives no text.
TEST_F(Files, ReadersRefuseWhatIsNotARegularFile) {
  // Each name begins with c__ like a packed file, and zero reaches the device through a link.
  const std::string fifo = tmp.str() + "c__pipe", folder = tmp.str() + "c__folder", zero = tmp.str() + "c__zero";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  // IRead takes a name inside IniFolder.
  gf.SystemSettings.IniFolder = tmp.path().string();
  struct Special {
    std::string path, kind;
  } specials[] = {{fifo, "a FIFO"}, {folder, "a folder"}, {zero, "a character device"}};
  struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
  } readers[] = {
      {"IRead", [&](const std::string& p) { gf.IRead(ExtractFileName(p), "a", "b"); }},
      {"ReadListFile", [&](const std::string& p) { gf.ReadListFile(p, "key"); }},
      {"DecompressFile", [&](const std::string& p) { TCompress().DecompressFile(p, tmp.str() + "plain"); }},
      {"CompressFile", [&](const std::string& p) { TCompress().CompressFile(p, tmp.str() + "packed"); }},
  };
  for (const Special& s : specials) {
    for (const Reader& r : readers) {
      SCOPED_TRACE(s.path + " " + r.name);
      // The raised text must name the path and its kind.
      const std::string message = testsupport::RaisedOnFifo(fifo, [&] { r.read(s.path); });
      // A folder is no file to read a list from or to pack: those give nothing.
      if (s.kind == "a folder" && std::string(r.name) != "IRead" && std::string(r.name) != "DecompressFile") continue;
      EXPECT_EQ(message, "Cannot open file \"" + s.path + "\". It is " + s.kind + ", not a regular file");
    }
    // The marker proves that GetVersion returned, with empty text and without blocking.
    std::string version = "not called";
    EXPECT_FALSE(testsupport::StuckOnFifo(fifo, [&] { version = gf.GetVersion(s.path); })) << s.path;
    EXPECT_EQ(version, "") << s.path;
  }
  // DeCompressFile on the FIFO is refused the same way, and no output file appears.
  EXPECT_EQ(testsupport::RaisedOnFifo(fifo, [&] { gf.DeCompressFile(fifo); }), "Cannot open file \"" + fifo + "\". It is a FIFO, not a regular file");
  EXPECT_FALSE(FileExists(tmp.str() + "pipe"));
  EXPECT_FALSE(FileExists(tmp.str() + "plain"));
  EXPECT_FALSE(FileExists(tmp.str() + "packed"));
}
