#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>

#include "Masks.h"
#include "TestSupport.h"

// Without "^" in a set the rules agree with fnmatch taking "\" as an ordinary character.
TEST(Masks, AgreeWithFnmatchCaseFoldNoEscape) {
  const char* names[] = {"",        "a",        "A",       "abc",       "ABC.TXT",  "report.txt", "Report.Txt",
                         ".hidden", "a.b.c",    "thumbs.db", "x]y",     "a-b",      "a\\b",       "[ab]",
                         "file1",   "file10",   "c__a.xml", "aaa",      "ab*",      "a?c",        "zz.res",
                         "[",       "[a",       "x[ab"};
  const char* masks[] = {"*",       "?",       "*.*",      "*.txt",   "*.TXT",   "a*",      "*c",      "a?c",
                         "???",     "[ab]*",   "[!a]*",    "[a-c]bc", "[A-C]*",  "[]x]*",   "x[]]y",
                         "[!]]*",   "*[0-9]",  "file[0-9][0-9]", "a\\*", "a\\?c",  "\\[ab]",  "[",       "[a",
                         "a\\b",   "[\\]b",   "*[a*",     "x[a?",
                         "*.",      ".*",      "*b*",      "**c",     "a-b",     "[z-a]*",  "c__*",    "*.res",
                         "a*b*c",   "*a*a*a",  ""};
  for (const char* n : names)
    for (const char* m : masks)
      EXPECT_EQ(MatchesMask(n, m), fnmatch(m, n, FNM_CASEFOLD | FNM_NOESCAPE) == 0)
          << "name '" << n << "' mask '" << m << "'";
}

TEST(Masks, NoEscapeAndNoCaretNegation) {
  const struct {
    const char* mask;
    const char* name;
    bool want;
  } cases[] = {
      {"C:\\dir\\*.txt", "C:\\dir\\a.txt", true},  // a Windows path is a mask
      {"c:\\DIR\\*.TXT", "C:\\dir\\a.txt", true},
      {"C:\\dir\\*.txt", "C:dir\\a.txt", false},
      {"a\\b", "a\\b", true},
      {"a\\b", "ab", false},
      {"\\*", "*", false},                        // "\" is no escape: it must be there
      {"\\*", "\\x", true},
      {"\\?", "?", false},
      {"[^x]y", "ay", false},                      // "^" is a member of the set
      {"[^x]y", "^y", true},
      {"[^x]y", "xy", true},
      {"[!x]y", "ay", true},                       // "!" negates
      {"[!x]y", "Xy", false},
      {"[a\\]", "\\", true},
      {"[", "[", true},                            // an unclosed "[" stands for itself
      {"[a", "[A", true},
      {"*[a*", "x[ab", true},
      {"[a", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.want) << c.mask << " / " << c.name;
}

TEST(Masks, QuestionMarkTakesOneWholeCharacter) {
  EXPECT_TRUE(MatchesMask("\xC3\xA9t\xC3\xA9", "?t?"));
  EXPECT_FALSE(MatchesMask("\xC3\xA9", "??"));
  EXPECT_TRUE(MatchesMask("x\xC3\xA9", "[w-y][\xC3\xA9]"));
  EXPECT_TRUE(MatchesMask("a\xFF", "a?"));  // a broken byte is one character
}

// Masks with many stars cost time in proportion to the name, never a search
// through every way of splitting it.
TEST(Masks, PathologicalMaskStaysFast) {
  std::string mask;
  for (int i = 0; i < 40; ++i) mask += "*a";
  mask += "*b";
  const std::string longRun = std::string(200, 'a') + "*" + std::string(200, 'a') + "b";
  const double growth = testsupport::growthRatio(1000, [&](int n) {
    return [&, name = std::string(static_cast<size_t>(n), 'a')] {
      EXPECT_FALSE(MatchesMask(name, mask));
      EXPECT_FALSE(MatchesMask(name, longRun));
      EXPECT_TRUE(MatchesMask(name + "b", mask));
    };
  });
  EXPECT_LT(growth, 400.0);
}
