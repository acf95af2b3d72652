// Name lists, the keyword list, identifier checks, version numbers, workflow
// words and the pick-list search modes.
#include <gtest/gtest.h>

#include <string>

#include "DmyFixture.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uGeneralFunctions.h"

namespace {

using NameListsTest = DmyFixture;

// USERNAME is in both lists, and both match whole names ignoring case, so "CreatedOn" is a default
// field name but "created" is not.
TEST_F(NameListsTest, SystemVariablesAndDefaultFieldNames) {
  struct Case {
    const char* name;
    bool sysVar, defaultFld;
  } cases[] = {
      {"USERNAME", true, true},  {"Zlm_Language", true, false}, {"zlm_service", true, false},
      {"recordid", true, false}, {"user", false, false},         {"", false, false},
      {"CreatedOn", false, true}, {"created", false, false},     {"wfroles", false, true},
      {"cancel", false, true},
      // A text holding ";" is never a name, also where it would span two.
      {"username;recordid", false, false}, {";username", false, false}, {"cancel;", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gf.IsSysVar(c.name), c.sysVar) << c.name;
    EXPECT_EQ(gf.IsDefaultFldName(c.name), c.defaultFld) << c.name;
  }
}

TEST_F(NameListsTest, ApplicationVariables) {
  EXPECT_TRUE(gf.IsAppVar("anything"));  // no list: every name counts
  gf.AppVars = std::make_unique<TStringList>();
  gf.AppVars->Add("pid=7");
  // Entries are name=value pairs and only the name is matched, ignoring case, so the value "7" is
  // not a variable.
  EXPECT_TRUE(gf.IsAppVar("pid"));
  EXPECT_TRUE(gf.IsAppVar("PID"));
  EXPECT_FALSE(gf.IsAppVar("site"));
  EXPECT_FALSE(gf.IsAppVar("7"));
}

// srlKeyWords stays null until the first IsKeyword call builds it. It then holds 189 upper-cased
// words, only 169 of them distinct, so words repeated across the groups are kept. Matching is by
// whole word, ignoring case.
TEST_F(NameListsTest, KeywordsLoadOnceFromTheThreeGroups) {
  EXPECT_FALSE(gf.srlKeyWords);
  for (const char* word : {"select", "Delete", "iif", "zlmceil", "VARCHAR2", "days360", "data", "ORDER", "by", "tab"})
    EXPECT_TRUE(gf.IsKeyword(word)) << word;
  for (const char* word : {"ORDER BY", "selects", "", "amount", "ZlmRound"}) EXPECT_FALSE(gf.IsKeyword(word)) << word;
  ASSERT_TRUE(gf.srlKeyWords);
  EXPECT_EQ(gf.srlKeyWords->Count(), 189);
  TStringList distinct;
  for (const std::string& w : gf.srlKeyWords->ToVector())
    if (distinct.IndexOf(w) < 0) distinct.Add(w);
  EXPECT_EQ(distinct.Count(), 169);
  EXPECT_EQ(gf.srlKeyWords->IndexOf("ZLMFLOOR"), 186);  // upper-cased, in the order given
  // A later call reuses the same list rather than building another.
  TStringList* const first = gf.srlKeyWords.get();
  gf.IsKeyword("from");
  EXPECT_EQ(gf.srlKeyWords.get(), first);
}

TEST_F(NameListsTest, IsValidName) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"my name", "Space not allowed."},
      {"a-b", "Special characters not allowed."},
      {"a;b", "Special characters not allowed."},
      {"caf\xC3\xA9", "Special characters not allowed."},
      {"1abc", "Should not begin with number."},
      {"t.amount", ""},
      {".x", ""},  // a dot counts as a letter
      {"_x9", ""},
      {"", "Empty name not allowed."},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.isValidName(c.name), c.message) << c.name;
  EXPECT_EQ(gf.isValidName("abcdef", 5), "Should not allow more than 5 characters");
  EXPECT_EQ(gf.isValidName("abcde", 5), "");
  // The leading digit is reported before the length, and an empty name before both.
  EXPECT_EQ(gf.isValidName("1abcdef", 5), "Should not begin with number.");
  EXPECT_EQ(gf.isValidName("", 5), "Empty name not allowed.");
}

TEST_F(NameListsTest, GetNumericVerNo) {
  struct Case {
    const char* verno;
    double number;
  } cases[] = {
      {"9.3.1.12", 9030112}, {"10.0.2", 10000200}, {"1", 1000000}, {"1.2.3.4.5", 1020304},
      {"123.4", 123040000},  // a longer part stays whole, as stored numbers have it
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(gf.GetNumericVerNo(c.verno), c.number) << c.verno;
  // Any part that is not plain digits raises EConvertError, including signs, spaces and commas.
  for (const char* bad : {"9.3a", "1e.2", "-1.2", "1 .2", "1,5"}) EXPECT_THROW(gf.GetNumericVerNo(bad), EConvertError) << bad;
}

TEST_F(NameListsTest, WorkflowWords) {
  const std::pair<int, const char*> states[] = {{0, "Created"}, {1, "Approved"}, {2, "Review"}, {3, "Return"},
                                                {4, "Approve"}, {5, "Rejected"}, {9, "Orphan"}};
  for (const auto& [n, word] : states) {
    EXPECT_EQ(gf.GetWFString(n), word);
    EXPECT_EQ(gf.GetWFInt(word), n);
  }
  // Numbers outside the table give "" and unknown words give -2. GetWFInt ignores case and also
  // takes "Reject" for 5.
  EXPECT_EQ(gf.GetWFString(6), "");
  EXPECT_EQ(gf.GetWFString(-2), "");
  EXPECT_EQ(gf.GetWFInt("Reject"), 5);
  EXPECT_EQ(gf.GetWFInt("orphan"), 9);
  EXPECT_EQ(gf.GetWFInt("pending"), -2);
  EXPECT_EQ(gf.GetWFInt(""), -2);
}

TEST_F(NameListsTest, PickListModes) {
  EXPECT_EQ(gf.GetPickListModeValue(plmStartwith), "s");
  EXPECT_EQ(gf.GetPickListModeValue(plmAnywhere), "c");
  EXPECT_EQ(gf.GetPickListModeValue(plmEndsWith), "e");
  // plmNone maps to "c", and GetPickListMode maps any unknown letter to plmAnywhere, ignoring
  // case.
  EXPECT_EQ(gf.GetPickListModeValue(plmNone), "c");
  EXPECT_EQ(gf.GetPickListMode("S"), plmStartwith);
  EXPECT_EQ(gf.GetPickListMode("e"), plmEndsWith);
  EXPECT_EQ(gf.GetPickListMode("c"), plmAnywhere);
  EXPECT_EQ(gf.GetPickListMode("x"), plmAnywhere);
  EXPECT_EQ(gf.GetPickListModeItem("C"), "Contains");
  EXPECT_EQ(gf.GetPickListModeItem("s"), "Starts with");
  EXPECT_EQ(gf.GetPickListModeItem("E"), "Ends with");
  EXPECT_EQ(gf.GetPickListModeItem(""), "Contains");

  // GetSearchValue adds "%" on the open side: after the text for starts-with, before it for
  // ends-with, and on both sides for contains.
  EXPECT_EQ(gf.GetSearchValue(plmStartwith, "ab"), "ab%");
  EXPECT_EQ(gf.GetSearchValue(plmEndsWith, "ab"), "%ab");
  EXPECT_EQ(gf.GetSearchValue(plmAnywhere, "a%b"), "%a%b%");  // not escaped
  // plmNone defers to the form's mode, then to the object's.
  EXPECT_EQ(gf.GetSearchValue(plmNone, "ab"), "%ab%");  // both start as plmAnywhere
  gf.FormLevelPickListMode = plmEndsWith;
  EXPECT_EQ(gf.GetSearchValue(plmNone, "ab"), "%ab");
  gf.FormLevelPickListMode = plmNone;
  gf.PickListMode = plmStartwith;
  gf.CompLevelPickListMode = plmEndsWith;  // never consulted
  EXPECT_EQ(gf.GetSearchValue(plmNone, "ab"), "ab%");
  gf.PickListMode = plmNone;
  // With both levels at plmNone, the search falls back to contains.
  EXPECT_EQ(gf.GetSearchValue(plmNone, "ab"), "%ab%");
}

}  // namespace
