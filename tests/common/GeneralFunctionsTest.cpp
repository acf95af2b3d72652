/*
 * Checks the defaults a TGeneralFunctions sets up, the pruning of its AutoGenData list, the
 * reading and writing of named values in its properties XML, and the one serial counter behind its
 * number generators. The fixture saves the process-wide FormatSettings when it is built, resets
 * them in SetUp and puts them back in TearDown. PropsTest adds a temporary folder as StartPath,
 * and SetRegistry saves the whole root element there as zlprops.xml.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TestSupport.h"
#include "XmlDom.h"
#include "uGeneralFunctions.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct GeneralFunctionsTest : ::testing::Test {
  TFormatSettings saved = FormatSettings;
  void SetUp() override { FormatSettings = TFormatSettings{}; }
  void TearDown() override { FormatSettings = saved; }
};

// The format passed in gives the date separator of DummyDate and ShortDateFormat; the default
// constructor takes it from the locale. DoDebug and SQLValuePair are created at once, while
// AppVars, UserVars, AutoGenData, GlobalVarsInSqlParams and srlKeyWords stay unassigned.
TEST_F(GeneralFunctionsTest, CreateSetsTheDefaults) {
  TFormatSettings dotted;
  dotted.DateSeparator = '.';
  TGeneralFunctions gf(dotted);
  EXPECT_EQ(gf.DummyDate, "01.01.1900");
  EXPECT_EQ(gf.ShortDateFormat.DateSeparator, '.');
  EXPECT_TRUE(gf.ReConnectDB);
  EXPECT_TRUE(gf.DisplayTotRows);
  EXPECT_TRUE(gf.AcsZelmorManager);
  EXPECT_FALSE(gf.biDirectional);
  EXPECT_EQ(gf.MaxConnectNo, 9999);
  EXPECT_EQ(gf.MaxLastNo, 999999999);
  EXPECT_EQ(gf.MaxSiteNo, 999);
  EXPECT_EQ(gf.defaultdbtimeout, 30);
  EXPECT_EQ(gf.datemode, "8909mode");
  EXPECT_EQ(gf.LocDecimalSeparator, ".");
  EXPECT_EQ(gf.LocThousandSeparator, ",");
  EXPECT_EQ(gf.defstrtrns, "zlrol,zlusr,zlroles,zlusers,PageIvzlusers");
  EXPECT_EQ(gf.StrCipherKeyText, "9C4E0F17D6B35A28E1704FC9B2D86E5A");
  for (TPickListMode m : {gf.PickListMode, gf.FormLevelPickListMode, gf.CompLevelPickListMode})
    EXPECT_EQ(m, plmAnywhere);
  ASSERT_TRUE(gf.DoDebug);
  EXPECT_FALSE(gf.DoDebug->Active());
  ASSERT_TRUE(gf.SQLValuePair);
  EXPECT_FALSE(gf.AppVars || gf.UserVars || gf.AutoGenData || gf.GlobalVarsInSqlParams || gf.srlKeyWords);
  EXPECT_EQ(gf.GlobalSerialNo, 0);
  EXPECT_TRUE(gf.Isnumeral("0123456789"));
  EXPECT_FALSE(gf.Isnumeral("1a"));

  TGeneralFunctions fromLocale;
  const char sep = FormatSettingsFromLocale().DateSeparator;
  EXPECT_EQ(fromLocale.DummyDate, std::string("01") + sep + "01" + sep + "1900");
}

// false drops every record whose RType is not mod and keeps the rest in order; true empties the
// list; an unassigned list is left alone.
TEST_F(GeneralFunctionsTest, ClearAutoGenDataKeepsModEntriesOrEmptiesTheList) {
  auto fill = [](TGeneralFunctions& gf) {
    gf.AutoGenData = std::make_unique<TAutoGenList>();
    int n = 0;
    for (const char* type : {"mod", "new", "mod"}) {
      auto rec = std::make_unique<TAutoGenRec>();
      rec->RType = type;
      rec->Rowno = ++n;
      rec->ParentList = std::make_unique<TStringList>();
      rec->ParentList->Add("p");
      gf.AutoGenData->push_back(std::move(rec));
    }
  };
  TGeneralFunctions gf;
  gf.ClearAutoGenData(true);  // unassigned list: nothing to do
  fill(gf);
  gf.ClearAutoGenData(false);
  ASSERT_EQ(gf.AutoGenData->size(), 2u);
  EXPECT_EQ((*gf.AutoGenData)[0]->Rowno, 1);
  EXPECT_EQ((*gf.AutoGenData)[1]->Rowno, 3);
  gf.ClearAutoGenData(true);
  EXPECT_TRUE(gf.AutoGenData->empty());
  fill(gf);  // released with the object
}

// dir is declared before file, so its path exists when file is built from it. The props hold two
// trace elements, which shows which one the reads and writes use.
struct PropsTest : GeneralFunctionsTest {
  TempDir dir;
  TGeneralFunctions gf;
  std::string file = dir.str() + "zlprops.xml";
  void SetUp() override {
    GeneralFunctionsTest::SetUp();
    gf.ZlProps = XmlDocument::parse(
        "<root getfrom=\"db\"><trace>on</trace><Mixed>M</Mixed><empty/><trace>second</trace></root>");
    gf.LocalProps = gf.ZlProps.documentElement();
    gf.StartPath = dir.str();
  }
};

// Names match with case and the first match wins; a null LocalProps reads as empty.
TEST_F(PropsTest, GetRegistryMatchesNamesExactly) {
  const struct { const char* name; const char* value; } cases[] = {
      {"trace", "on"}, {"Trace", ""}, {"Mixed", "M"}, {"mixed", ""}, {"empty", ""}, {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.GetRegistry(c.name), c.value) << c.name;
  gf.LocalProps = XmlNode();
  EXPECT_EQ(gf.GetRegistry("trace"), "");
}

// SetRegistry lower-cases the name, changes the first element of that name or appends a new one,
// and rewrites the file with the root's attributes; markup characters in the value come back
// unchanged.
TEST_F(PropsTest, SetRegistryLowersTheNameAndRewritesTheFile) {
  gf.SetRegistry("Trace", "off");
  EXPECT_EQ(gf.GetRegistry("trace"), "off");
  gf.SetRegistry("NewKey", "a<&>b");
  EXPECT_EQ(gf.GetRegistry("NewKey"), "");
  EXPECT_EQ(gf.GetRegistry("newkey"), "a<&>b");

  const XmlDocument saved = XmlDocument::loadFromFile(file);
  const XmlNode root = saved.documentElement();
  EXPECT_EQ(root.attribute("getfrom"), "db");
  const auto children = root.childElements();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[0].text(), "off");     // the first "trace" changes
  EXPECT_EQ(children[3].text(), "second");  // a later one does not
  EXPECT_EQ(children[4].nodeName(), "newkey");
  EXPECT_EQ(children[4].text(), "a<&>b");
}

// ShareProps lets several objects read one document; the first SetRegistry works on a copy, so the
// shared document and the other reader are untouched.
TEST_F(PropsTest, SharedPropsAreCopiedBeforeTheFirstChange) {
  const XmlDocument shared = XmlDocument::parse("<!-- kept out --><props setto=\"x\"><trace>on</trace></props>");
  TGeneralFunctions other;
  other.StartPath = dir.str();
  gf.ShareProps(shared);
  other.ShareProps(shared);
  EXPECT_EQ(gf.GetRegistry("trace"), "on");

  gf.SetRegistry("trace", "off");
  gf.SetRegistry("more", "1");
  EXPECT_EQ(gf.GetRegistry("trace"), "off");
  EXPECT_EQ(gf.GetRegistry("more"), "1");
  // The shared document and every other reader of it stay as they were.
  EXPECT_EQ(other.GetRegistry("trace"), "on");
  EXPECT_EQ(shared.documentElement().childElements().size(), 1u);
  EXPECT_TRUE(other.ZlProps == shared);
  // The file holds the root element alone, with its attributes.
  const XmlDocument saved = XmlDocument::loadFromFile(file);
  EXPECT_EQ(saved.documentElement().attribute("setto"), "x");
  EXPECT_EQ(saved.documentElement().childElements().size(), 2u);
  EXPECT_EQ(saved.xml().find("kept out"), std::string::npos);
}

// Invalid element names raise EXmlError before the file is touched; a failed save raises
// EInOutError, but the change stays in memory; with no props loaded, Exception is raised and
// nothing is written.
TEST_F(PropsTest, SetRegistryRefusesBadNamesAndReportsSaveFailures) {
  writeFile(file, "old");
  for (const char* bad : {"", "two words", "1st", "a<b"}) {
    EXPECT_THROW(gf.SetRegistry(bad, "v"), EXmlError) << bad;
  }
  EXPECT_EQ(readFile(file), "old");

  gf.StartPath = dir.str() + "missing/";
  EXPECT_THROW(gf.SetRegistry("trace", "kept"), EInOutError);
  EXPECT_EQ(gf.GetRegistry("trace"), "kept");

  gf.LocalProps = XmlNode();  // no document loaded: a clear error, no file
  gf.StartPath = dir.str();
  EXPECT_THROW(gf.SetRegistry("trace", "v"), Exception);
  EXPECT_EQ(readFile(file), "old");
}

// GlobalProps is read with case, and empty text comes back while it is unset.
TEST_F(PropsTest, GetGlobalPropertyReadsTheGlobalNode) {
  EXPECT_EQ(gf.GetGlobalProperty("trace"), "");
  const XmlDocument global = XmlDocument::parse("<g><postauto>t</postauto></g>");
  gf.GlobalProps = global.documentElement();
  EXPECT_EQ(gf.GetGlobalProperty("postauto"), "t");
  EXPECT_EQ(gf.GetGlobalProperty("PostAuto"), "");
}

// GetNumber, GenerateNumber and Gen_id each add one to GlobalSerialNo. The text is SesCount padded
// to three digits, followed by the new serial padded to five, so 17 and 41 give 017 and 00042;
// longer values are not cut, so 5 and 99999 + 1 give 005100000. GenerateNumber returns the same
// digits as a number.
TEST_F(GeneralFunctionsTest, UniqueNumbersShareOneCounter) {
  TGeneralFunctions gf;
  EXPECT_EQ(gf.GetNumber(), "00000001");
  EXPECT_EQ(gf.GenerateNumber(), 2);
  EXPECT_EQ(gf.Gen_id("anytable", 10), 3);
  EXPECT_EQ(gf.GlobalSerialNo, 3);

  const struct { int sesCount; double before; const char* text; } cases[] = {
      {17, 41, "01700042"},
      {5, 99999, "005100000"},
      {1234, 0, "123400001"},
  };
  for (const auto& c : cases) {
    gf.SesCount = c.sesCount;
    gf.GlobalSerialNo = c.before;
    EXPECT_EQ(gf.GetNumber(), c.text);
    // The counter is reset so GenerateNumber starts from the same value as GetNumber.
    gf.GlobalSerialNo = c.before;
    EXPECT_EQ(gf.GenerateNumber(), std::stod(c.text));
  }
}

}  // namespace
