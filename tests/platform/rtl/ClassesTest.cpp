/*
 * Tests of the string list: splitting and joining text, comma and delimited text with quoting,
 * name=value lookup, sorted lists with duplicate handling, editing with index checks, loading
 * files by byte order mark, the change counter, TextEquals and WithText. Each test builds its own
 * lists and shares no state with the others, so they can run in any order. Most tests are tables
 * of cases run in a loop, with the input text streamed after a failed check so the failing case
 * can be identified.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Classes.h"
#include "SysUtils.h"
#include "TestSupport.h"

namespace {
// Copies the lines into a vector so EXPECT_EQ can compare whole lists and print both sides when
// they differ.
std::vector<std::string> Lines(const TStrings& l) { return l.ToVector(); }
using V = std::vector<std::string>;
}  // namespace

// CR LF, LF and a lone CR all end a line when read, while Text() writes CR LF after every line
// including the last. A final line break adds no extra line, so "a\r\n\r\n" gives "a" and one
// empty line.
TEST(StringList, TextSplitsOnEveryLineEndAndJoinsWithCrLf) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(Lines(l), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  l.SetText("a\r\n\r\n");
  EXPECT_EQ(Lines(l), (V{"a", ""}));
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Text(), "");
}

// Every case must round-trip from lines to CommaText and back. Items holding a blank, comma, quote
// or tab are quoted, with inner quotes doubled. An empty list gives "", while a lone empty line
// gives two quotes, which keeps the two cases apart.
TEST(StringList, CommaTextQuotesWhenNeeded) {
  struct Case { V lines; const char* text; };
  const Case cases[] = {
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"x,y", "say \"hi\""}, "\"x,y\",\"say \"\"hi\"\"\""},
      {{"", "a", ""}, ",a,"},
      {{""}, "\"\""},
      {{}, ""},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const Case& c : cases) {
    TStringList l;
    l.AddStrings(c.lines);
    EXPECT_EQ(l.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    // A lone empty line reads back as an empty line too.
    EXPECT_EQ(Lines(back), c.lines) << c.text;
  }
}

// When not strict, blanks and control characters such as \x01 also split, and blanks around items
// are dropped. When strict, only Delimiter splits and blanks stay, as in " c". An unclosed quote
// runs to the end of the text, text right after a closing quote starts a new item, and a trailing
// delimiter adds an empty item.
TEST(StringList, SettingCommaAndDelimitedText) {
  struct Case { char delim; bool strict; const char* text; V want; };
  const Case cases[] = {
      {',', false, "a b,c", {"a", "b", "c"}},              // blanks split too
      {',', false, "  a ,  b  ", {"a", "b"}},
      {',', false, "\"a b\" , c", {"a b", "c"}},
      {',', false, "a,,b,", {"a", "", "b", ""}},
      {',', false, "\"un,closed", {"un,closed"}},
      {',', false, "\"ab\"cd", {"ab", "cd"}},
      {',', true, "a b, c", {"a b", " c"}},
      {';', true, "x;\"y;z\";", {"x", "y;z", ""}},
      {'|', false, "p|\"q\"\"r\"", {"p", "q\"r"}},
      {',', false, "a\x01" "b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    TStringList l;
    l.Delimiter = c.delim;
    l.StrictDelimiter = c.strict;
    l.SetDelimitedText(c.text);
    EXPECT_EQ(Lines(l), c.want) << c.text;
  }
  TStringList nul;
  // The explicit length of 5 keeps the NUL in the string; parsing stops at the NUL, so "c" is
  // lost.
  nul.SetDelimitedText(std::string("a,b\0c", 5));
  EXPECT_EQ(Lines(nul), (V{"a", "b"}));
  // When writing in strict mode, only the item that holds ';' is quoted, and "a b" stays bare.
  TStringList l;
  l.Delimiter = ';';
  l.StrictDelimiter = true;
  l.AddStrings(V{"a b", "c;d"});
  EXPECT_EQ(l.DelimitedText(), "a b;\"c;d\"");
  EXPECT_EQ(l.CommaText(), "\"a b\",c;d");  // always "," and '"', not strict
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  // "noequals" has no separator, so its name and value are both empty, and "k=v=w" splits at the
  // first '=' only.
  l.SetText("Host=db1\nport=5432\nnoequals\nEmpty=\nk=v=w");
  EXPECT_EQ(l.Values("host"), "db1");  // names compare without case by default
  EXPECT_EQ(l.Values("k"), "v=w");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.Names(2), "");
  EXPECT_EQ(l.ValueFromIndex(2), "");
  EXPECT_EQ(l.IndexOfName("PORT"), 1);
  // SetValue rewrites an existing line in place at index 1 and appends a line for a name that is
  // not yet in the list.
  l.SetValue("port", "6543");
  EXPECT_EQ(l[1], "port=6543");
  l.SetValue("new", "1");
  EXPECT_EQ(l[l.Count() - 1], "new=1");
  l.SetValue("Host", "");  // an empty value removes the line
  EXPECT_EQ(l.IndexOfName("Host"), -1);
  // A new separator applies to lookups made after the change.
  l.NameValueSeparator = ':';
  l.Add("a:b");
  EXPECT_EQ(l.Values("a"), "b");
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.Values("A"), "");
}

// In the default duplicate mode, repeats that differ only in case are dropped and the first
// spelling is kept. On a miss, Find returns false and sets i to the insert position: "banana"
// gives 1, between "Apple" and "fig". Inserting at a chosen position in a sorted list throws.
TEST(StringList, SortedWithDuplicates) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"pear", "Apple", "fig", "apple", "Fig"}) l.Add(s);
  EXPECT_EQ(Lines(l), (V{"Apple", "fig", "pear"}));  // dupIgnore, case-insensitive
  int i = -1;
  EXPECT_TRUE(l.Find("PEAR", i));
  EXPECT_EQ(i, 2);
  EXPECT_FALSE(l.Find("banana", i));
  EXPECT_EQ(i, 1);
  EXPECT_EQ(l.IndexOf("FIG"), 1);
  EXPECT_THROW(l.Insert(0, "x"), EStringListError);

  // dupError throws on the repeat, while dupAccept stores it and raises the count from 3 to 4.
  l.Duplicates = dupError;
  EXPECT_THROW(l.Add("apple"), EStringListError);
  l.Duplicates = dupAccept;
  l.Add("apple");
  EXPECT_EQ(l.Count(), 4);

  // Lines added before SetSorted(true) are sorted when it is set. Case-sensitive order puts every
  // capital letter before the small ones, and the repeat "B" is dropped, so the count stays 4.
  TStringList cs;
  cs.SetCaseSensitive(true);
  cs.AddStrings(V{"b", "B", "a", "A"});
  cs.SetSorted(true);
  EXPECT_EQ(Lines(cs), (V{"A", "B", "a", "b"}));
  cs.Add("B");
  EXPECT_EQ(cs.Count(), 4);
}

// A case-insensitive list sorts the signs between "Z" and "a" after the
// letters, and Find searches in that order.
TEST(StringList, SortedWithoutCaseKeepsSignsAfterTheLetters) {
  TStringList l;
  l.AddStrings(V{"b", "_x", "A", "[", "`", "Z", "{"});
  l.SetSorted(true);
  EXPECT_EQ(Lines(l), (V{"A", "b", "Z", "[", "_x", "`", "{"}));
  // Each lookup uses a different case from the stored line, and SameText confirms that Find landed
  // on the matching line.
  for (const char* s : {"a", "B", "z", "[", "_X", "`", "{"}) {
    int i = -1;
    EXPECT_TRUE(l.Find(s, i)) << s;
    EXPECT_TRUE(SameText(l.Get(i), s)) << s;
  }
  int i = -1;
  EXPECT_FALSE(l.Find("^", i));
  EXPECT_EQ(i, 4);  // between "[" and "_x"
}

// Trace: Insert gives a,x,b,c and Exchange(0,3) gives c,x,b,a. Move(3,0) then gives a,c,x,b, and
// Delete(1) gives a,x,b.
TEST(StringList, EditingAndBadIndexes) {
  TStringList l;
  l.AddStrings(V{"a", "b", "c"});
  l.Insert(1, "x");
  l.Exchange(0, 3);
  EXPECT_EQ(Lines(l), (V{"c", "x", "b", "a"}));
  l.Move(3, 0);
  l.Delete(1);
  EXPECT_EQ(Lines(l), (V{"a", "x", "b"}));
  EXPECT_EQ(l.IndexOf("B"), 2);
  int obj = 5;
  // The object is stored as the given pointer, and IndexOfObject finds it by pointer equality.
  l.AddObject("o", &obj);
  EXPECT_EQ(l.Objects(3), &obj);
  EXPECT_EQ(l.IndexOfObject(&obj), 3);
  try {
    l.Get(4);
    FAIL() << "no error";
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (4)");
  }
  EXPECT_THROW(l.Delete(-1), EStringListError);
  EXPECT_THROW(l.Insert(9, "z"), EStringListError);
  TStringList copy;
  copy.Assign(l);
  EXPECT_EQ(Lines(copy), Lines(l));
  // Adding a list to itself doubles it from 4 to 8 lines, so the source is read only up to its
  // starting size.
  copy.AddStrings(copy);
  EXPECT_EQ(copy.Count(), 8);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

// Each file holds the same two lines under a different byte order mark, or none, and all must load
// as the same UTF-8 lines. The UTF-16 strings are built with an explicit length of 24 so that
// their NUL bytes are kept.
TEST(StringList, FilesFollowTheByteOrderMark) {
  testsupport::TempDir tmp;
  struct Case { const char* name; std::string bytes; };
  const Case cases[] = {
      {"plain", "caf\xC3\xA9\r\nline2"},
      {"utf8bom", "\xEF\xBB\xBF" "caf\xC3\xA9\r\nline2"},
      {"utf16le", std::string("\xFF\xFE" "c\0a\0f\0\xE9\0\r\0\n\0l\0i\0n\0e\0" "2\0", 24)},
      {"utf16be", std::string("\xFE\xFF\0c\0a\0f\0\xE9\0\r\0\n\0l\0i\0n\0e\0" "2", 24)},
  };
  for (const Case& c : cases) {
    testsupport::writeFile(tmp.path() / c.name, c.bytes);
    TStringList l;
    l.LoadFromFile(tmp.str() + c.name);
    EXPECT_EQ(Lines(l), (V{"caf\xC3\xA9", "line2"})) << c.name;
  }
  // Saving writes no byte order mark and puts CR LF after every line.
  TStringList l;
  l.AddStrings(V{"\xC3\xA9t\xC3\xA9", "x"});
  l.SaveToFile(tmp.str() + "out.txt");
  EXPECT_EQ(testsupport::readFile(tmp.path() / "out.txt"), "\xC3\xA9t\xC3\xA9\r\nx\r\n");
  try {
    l.LoadFromFile(tmp.str() + "missing.txt");
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    // rfind at position 0 checks only the prefix, so the reason that follows the path may vary.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + tmp.str() + "missing.txt\". ", 0), 0u) << e.what();
  }
}

// Each case starts from a fresh c,a,b list, so indexes 0 to 2 are valid and each sort actually
// reorders the lines. Writing through a non-const operator[] also counts as a change.
TEST(StringList, EveryChangeOfTheLinesGrowsTheChangeCount) {
  TStringList other;
  other.AddStrings(V{"z", "y"});
  struct Case {
    const char* what;
    std::function<void(TStringList&)> change;
  };
  const Case cases[] = {
      {"Add", [](TStringList& l) { l.Add("d"); }},
      {"Insert", [](TStringList& l) { l.Insert(0, "d"); }},
      {"Put", [](TStringList& l) { l.Put(1, "d"); }},
      {"line handed out for writing", [](TStringList& l) { l[0] += "x"; }},
      {"Delete", [](TStringList& l) { l.Delete(2); }},
      {"Clear", [](TStringList& l) { l.Clear(); }},
      {"Exchange", [](TStringList& l) { l.Exchange(0, 2); }},
      {"Move", [](TStringList& l) { l.Move(0, 2); }},
      {"SetText", [](TStringList& l) { l.SetText("a\r\nb\r\nc"); }},
      {"SetCommaText", [](TStringList& l) { l.SetCommaText("c,b,a"); }},
      {"SetValue", [](TStringList& l) { l.SetValue("k", "v"); }},
      {"Assign", [&](TStringList& l) { l.Assign(other); }},
      {"copy assigned", [&](TStringList& l) { l = other; }},
      {"Sort", [](TStringList& l) { l.Sort(); }},
      {"CustomSort", [](TStringList& l) { l.CustomSort([](const TStringList&, int a, int b) { return b - a; }); }},
      {"SetSorted", [](TStringList& l) { l.SetSorted(true); }},
  };
  for (const Case& c : cases) {
    TStringList l;
    l.AddStrings(V{"c", "a", "b"});
    const uint64_t before = l.ChangeCount();
    c.change(l);
    EXPECT_GT(l.ChangeCount(), before) << c.what;
  }
  // Reading changes nothing.
  TStringList l;
  l.AddStrings(V{"c", "a"});
  // Reads through a const reference, Text, IndexOf, Values and copy construction leave the count
  // alone, and the copy starts with the same count as its source.
  const TStringList& read = l;
  const uint64_t before = l.ChangeCount();
  (void)read[0];
  (void)l.Text();
  (void)l.IndexOf("a");
  (void)l.Values("c");
  TStringList copy(l);
  EXPECT_EQ(l.ChangeCount(), before);
  EXPECT_EQ(copy.ChangeCount(), before);
}

TEST(StringList, TextEqualsComparesWithoutBuildingTheText) {
  struct Case {
    V lines;
    const char* lineBreak;
    std::string text;
    bool equal;
  };
  // The "ab\r\nc\r\n" case shows that line boundaries must match, not just the joined bytes. Each
  // case also checks that TextEquals agrees with comparing against Text().
  const Case cases[] = {
      {{"a", "bc"}, "\r\n", "a\r\nbc\r\n", true},
      {{"a", "bc"}, "\r\n", "a\r\nbd\r\n", false},
      {{"a", "bc"}, "\r\n", "a\r\nbc\r", false},
      {{"a", "bc"}, "\r\n", "ab\r\nc\r\n", false},  // same bytes, other lines
      {{"a", "bc"}, "\n", "a\nbc\n", true},
      {{"a", "bc"}, "\n", "a\r\nbc\r\n", false},
      {{}, "\r\n", "", true},
      {{""}, "\r\n", "", false},
      {{""}, "\r\n", "\r\n", true},
  };
  for (const Case& c : cases) {
    TStringList l;
    l.LineBreak = c.lineBreak;
    l.AddStrings(c.lines);
    EXPECT_EQ(l.TextEquals(c.text), c.equal) << c.text;
    EXPECT_EQ(l.TextEquals(c.text), l.Text() == c.text) << c.text;
  }
}

TEST(StringList, WithTextLendsALoneLineAndGivesItBackAsItWas) {
  // With exactly one line, WithText passes the stored line itself with the line break added, then
  // restores it without raising the change count. The embedded '\n' is passed through as is and
  // does not split the line.
  TStringList one;
  one.Add("select 'a\nb'");
  const std::string* line = &one[0];
  const uint64_t count = one.ChangeCount();
  one.WithText([&](const std::string& text) {
    EXPECT_EQ(text, "select 'a\nb'\r\n");
    EXPECT_EQ(&text, line);  // the line itself, not a copy
  });
  EXPECT_EQ(one.Text(), "select 'a\nb'\r\n");
  EXPECT_EQ(one.ChangeCount(), count);
  // Also when the call raises.
  EXPECT_THROW(one.WithText([](const std::string&) { throw EStringListError("boom"); }), EStringListError);
  EXPECT_EQ(one.Text(), "select 'a\nb'\r\n");
  EXPECT_EQ(one.ChangeCount(), count);

  // For zero or two lines, the callback still runs and sees the same text that Text() builds.
  for (const V& lines : {V{}, V{"a", "b"}}) {
    TStringList l;
    l.AddStrings(lines);
    std::string seen = "(not called)";
    l.WithText([&](const std::string& text) { seen = text; });
    EXPECT_EQ(seen, l.Text());
  }
}
