/*
 * Checks TIniFile on files in a TempDir. It covers how sections, keys, comments and quotes are
 * read, how a write changes only its own line while keeping the file's byte-order mark, line
 * endings and mode, and that refused or failed writes leave the file byte for byte as it was. The
 * file-size limit, the SIGXFSZ handler and the umask are changed only around single writes and
 * restored afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "IniFiles.h"
#include "TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(IniFiles, ReadRules) {
  TempDir tmp;
  const std::string path = tmp.str() + "app.ini";
  writeFile(path,
            "; comment=1\r\n"
            "top=outside\r\n"
            "[Main]\r\n"
            "  Name =  Keldrun  \r\n"
            "name=second\r\n"
            ";skipped=1\r\n"
            "Url=http://x/?a=b;c\r\n"
            "Empty=\r\n"
            "[ Other ]\r\n"
            "Name=other\r\n");
  TIniFile ini(path);
  struct Case { const char* section; const char* key; const char* want; };
  // Sections and keys match without regard to case. Blanks around keys, values and bracketed names
  // are trimmed, and ";" starts a comment only at the start of a line.
  const Case cases[] = {
      {"main", "NAME", "Keldrun"},          // no case, trimmed, first wins
      {"Main", "Url", "http://x/?a=b;c"},   // ";" inside a value stays
      {"Main", "skipped", "dflt"},          // comment line
      {"Main", "Empty", ""},
      {"other", "name", "other"},           // blanks inside the brackets
      {"", "top", "dflt"},                  // keys before any section belong to none
      {"Missing", "Name", "dflt"},
      {"Main", "missing", "dflt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.want) << c.section << "/" << c.key;
  // A missing file reads as empty and gives the default, but a folder under the file's name raises
  // EIniFileException.
  EXPECT_EQ(TIniFile(tmp.str() + "none.ini").ReadString("Main", "Name", "d"), "d");
  ::mkdir((tmp.str() + "dir.ini").c_str(), 0755);
  EXPECT_THROW(TIniFile(tmp.str() + "dir.ini").ReadString("Main", "Name", "d"), EIniFileException);
}

TEST(IniFiles, OnePairOfQuotesAroundAValueIsDropped) {
  TempDir tmp;
  const std::string path = tmp.str() + "q.ini";
  writeFile(path,
            "[Q]\r\n"
            "d=\"double\"\r\n"
            "s= 'single' \r\n"
            "inner=\"  kept blanks \"\r\n"
            "twice=\"\"x\"\"\r\n"
            "mixed=\"x'\r\n"
            "lead=\"x\r\n"
            "mid=a\"b\"\r\n"
            "one=\"\r\n"
            "empty=\"\"\r\n"
            "emptys=''\r\n");
  // Only one matching pair at both ends is removed. twice loses just its outer pair, mismatched or
  // unpaired quotes stay, and blanks inside the quotes are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"d", "double"},         {"s", "single"},   {"inner", "  kept blanks "}, {"twice", "\"x\""},
      {"mixed", "\"x'"},       {"lead", "\"x"},   {"mid", "a\"b\""},           {"one", "\""},
      {"empty", ""},           {"emptys", ""},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(TIniFile(path).ReadString("Q", key, "dflt"), want) << key;
}

TEST(IniFiles, QuotedValuesReadBackAsWritten) {
  TempDir tmp;
  const std::string path = tmp.str() + "q.ini";
  TIniFile ini(path);
  // value given, the line written, the value read back
  const struct {
    const char* value;
    const char* line;
    const char* back;
  } cases[] = {
      {"\"double\"", "k=\"\"double\"\"", "\"double\""},
      {"'single'", "k=''single''", "'single'"},
      {" \"x\" ", "k=\"\"x\"\"", "\"x\""},  // trimmed first
      {"\"\"", "k=\"\"\"\"", "\"\""},
      {"\"lead", "k=\"lead", "\"lead"},        // no pair: as it stands
      {"trail'", "k=trail'", "trail'"},
      {"\"x'", "k=\"x'", "\"x'"},
      {"\"", "k=\"", "\""},
      {"plain", "k=plain", "plain"},
  };
  for (const auto& c : cases) {
    ini.WriteString("S", "k", c.value);
    // Each write replaces the one k line, so the new file holds just the section and that line,
    // with CRLF endings.
    EXPECT_EQ(readFile(path), std::string("[S]\r\n") + c.line + "\r\n") << c.value;
    EXPECT_EQ(ini.ReadString("S", "k", "dflt"), c.back) << c.value;
  }
}

TEST(IniFiles, WriteChangesOnlyItsLine) {
  TempDir tmp;
  const std::string path = tmp.str() + "app.ini";
  // The file starts with a UTF-8 byte-order mark, uses LF endings and has no final newline.
  writeFile(path, "\xEF\xBB\xBF; keep me\n[Main]\nName = old \nother=1\n\n[Next]\nx=y");
  ::chmod(path.c_str(), 0640);
  TIniFile ini(path);
  // The file's own spelling of the section and key is kept, and the blanks around "=" and the
  // value are dropped.
  ini.WriteString("MAIN", "name", "new value");
  EXPECT_EQ(readFile(path), "\xEF\xBB\xBF; keep me\n[Main]\nName=new value\nother=1\n\n[Next]\nx=y");
  ini.WriteString("Main", "added", "a");
  // New keys go after the section's last key and before the blank line, with the value trimmed. A
  // new section is added at the end after a blank line.
  ini.WriteString("Next", "z", " spaced ");
  ini.WriteString("New", "k", "v");
  EXPECT_EQ(readFile(path),
            "\xEF\xBB\xBF; keep me\n[Main]\nName=new value\nother=1\nadded=a\n\n[Next]\nx=y\nz=spaced\n\n[New]\nk=v\n");
  EXPECT_EQ(ini.ReadString("next", "Z", ""), "spaced");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a rewrite keeps the mode

  const std::string fresh = tmp.str() + "fresh.ini";
  // A file that doesn't exist yet is created with CRLF endings.
  TIniFile(fresh).WriteString("S", "k", "v");
  EXPECT_EQ(readFile(fresh), "[S]\r\nk=v\r\n");
}

TEST(IniFiles, RefusedWritesLeaveTheFileAsItWas) {
  TempDir tmp;
  const std::string path = tmp.str() + "app.ini";
  const std::string before = "[Main]\r\nName=old\r\n";
  writeFile(path, before);
  TIniFile ini(path);
  struct Case { const char* section; const char* key; const char* value; };
  const Case cases[] = {
      {"Main", "Name", "a\r\nName=injected"}, {"Main", "Name", "a\nb"}, {"Main", "Na\rme", "v"},
      {"Ma\nin", "Name", "v"},                {"Main", "", "v"},        {"Main", "a=b", "v"},
      {"Main", ";x", "v"},                    {"Main", "[x]", "v"},     {"Ma]in", "Name", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EIniFileException) << c.key << " " << c.value;
    EXPECT_EQ(readFile(path), before);
  }
}

TEST(IniFiles, FailedWriteLeavesTheFileAsItWas) {
  TempDir tmp;
  const std::string path = tmp.str() + "app.ini";
  const std::string before = "[Main]\r\nName=old\r\n";
  writeFile(path, before);
  // A file-size limit makes the write of the new content fail, even for root.
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ lets the oversized write fail with an error instead of ending the test
  // process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // 64 bytes hold the 20-byte file but not the 200-character value.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    TIniFile(path).WriteString("Main", "Name", std::string(200, 'x'));
  } catch (const EIniFileException&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(TIniFile(path).ReadString("Main", "Name", ""), "old");
  // A path inside a missing folder can't be written at all.
  EXPECT_THROW(TIniFile(tmp.str() + "missing/app.ini").WriteString("Main", "Name", "v"), EIniFileException);
}

// A new INI file gets 0666 less the umask, as touch(1) would make it.
TEST(IniFiles, NewFileHonoursTheUmask) {
  TempDir tmp;
  struct Case { mode_t mask; unsigned want; };
  const Case cases[] = {{002, 0664}, {022, 0644}, {077, 0600}};
  // umask(0) returns the mask in force, so it can be restored after the loop.
  const mode_t saved = ::umask(0);
  for (const Case& c : cases) {
    // The file is named after the mask's decimal value, so mask 022 writes 18.ini.
    const std::string path = tmp.str() + std::to_string(c.mask) + ".ini";
    ::umask(c.mask);
    TIniFile(path).WriteString("S", "k", "v");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mode is 0666 with the mask's bits removed: 022 gives 0644 and 077 gives 0600.
    EXPECT_EQ(st.st_mode & 0777, c.want) << "umask " << std::oct << c.mask << ": " << (st.st_mode & 0777);
  }
  ::umask(saved);
}
