// Interface helpers of TGeneralFunctions on the headless control model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientDataSet.h"
#include "Controls.h"
#include "Grids.h"
#include "Menus.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uGeneralFunctions.h"

// Fonts in failure messages.
void PrintTo(const TFont& f, std::ostream* os) {
  *os << f.Name << "," << f.Size << ",";
  // Lets gtest print a TFont in failed checks; styles print as letters in a fixed order, so
  // {fsBold, fsStrikeOut} shows as "bs".
  for (auto [style, letter] : {std::pair{fsBold, 'b'}, {fsItalic, 'i'}, {fsUnderline, 'u'}, {fsStrikeOut, 's'}})
    if (f.Style.Contains(style)) *os << letter;
  *os << "," << ColorToString(f.Color) << ",charset " << int(f.Charset);
}

namespace {

// gtest builds a new fixture for each test, so gf starts at its defaults. FormatSettings is
// global, so SetUp saves it and TearDown restores it, which keeps the separators PercentGeometry
// changes out of later tests.
class InterfaceHelpers : public ::testing::Test {
protected:
  void SetUp() override { saved = FormatSettings; }
  void TearDown() override { FormatSettings = saved; }

  // Charset keeps its default. The tests compare whole fonts, so a helper that changes the charset
  // makes them fail.
  static TFont Font(const std::string& name, int size, TFontStyles style, TColor color) {
    TFont f;
    f.Name = name;
    f.Size = size;
    f.Style = style;
    f.Color = color;
    return f;
  }
  static XmlNode Element(const std::string& xml) { return XmlDocument::parse(xml).documentElement(); }

  TFormatSettings saved;
  TGeneralFunctions gf;
};

TEST_F(InterfaceHelpers, Tables) {
  // Prefixes need the exact name: "Group" and " sort" both fall back to "ASB".
  EXPECT_EQ(gf.GetOptionNamePrefix("group"), "G_R");
  EXPECT_EQ(gf.GetOptionNamePrefix("Group"), "ASB");
  EXPECT_EQ(gf.GetOptionNamePrefix("printreport"), "T_R");
  EXPECT_EQ(gf.GetOptionNamePrefix(" sort"), "ASB");
  // Names are trimmed and case is ignored. Each code is 111 plus the key number (F5 gives 116),
  // while F1, F11, F13 and "" give 0.
  const std::pair<const char*, int> keys[] = {{" F5 ", 116}, {"f2", 113}, {"F10", 121}, {"f12", 123},
                                              {"f11", 0},    {"f1", 0},   {"f13", 0},   {"", 0}};
  for (const auto& [k, code] : keys) EXPECT_EQ(gf.GetKeyCode(k), code) << k;
  EXPECT_EQ(gf.getcharacterset("Russian"), 204);
  EXPECT_EQ(gf.getcharacterset("OEM"), 255);
  EXPECT_EQ(gf.getcharacterset("klingon"), 0);
  // Spaces count: "saveas" misses the "Save As" image and gets -1, as any unknown name does.
  const std::pair<const char*, int> images[] = {{"Save As", 3}, {"remove", 11},      {"combo", 22},
                                                {"Page Refresh", 44}, {"rapid xl export", 18}, {"saveas", -1}};
  for (const auto& [name, index] : images) EXPECT_EQ(gf.GetDefaultImages(name), index) << name;
}

// LoadFont reads "name,size,style,colour", with the style as four t/f flags for bold, italic,
// underline and strikeout. Style and colour may swap places and unlisted flags are false. A
// missing or one-letter item keeps the font's value, and so does an empty name. Blank text resets
// the font to Tahoma 8 black with no style, and "$" starts a hex colour.
TEST_F(InterfaceHelpers, LoadFontReadsTheCompactText) {
  const TFontStyles bs{fsBold, fsStrikeOut};  // t f f t: bold and strikeout
  const struct {
    const char* text;
    TFont want;
  } cases[] = {
      {"Arial,10,tfft,clRed", Font("Arial", 10, bs, clRed)},
      {"Arial,10,clRed,tfft", Font("Arial", 10, bs, clRed)},
      {"Arial,10,tf,clRed", Font("Arial", 10, {fsBold}, clRed)},
      {"Arial,10", Font("Arial", 10, {fsUnderline}, clGreen)},      // style and colour stay
      {"Arial,10,t", Font("Arial", 10, {fsUnderline}, clGreen)},    // too short to be a style
      {",12,fttf", Font("Keep", 12, {fsItalic, fsUnderline}, clGreen)},
      {" ", Font("Tahoma", 8, {}, clBlack)},
      {"", Font("Tahoma", 8, {}, clBlack)},
      {"Arial,9,ffff,$00123456", Font("Arial", 9, {}, 0x123456)},
      {"Arial,10,tfff,clred", Font("Arial", 10, {fsBold}, clRed)},  // colour names in any case
      {"Arial,10,CLNAVY,tfff", Font("Arial", 10, {fsBold}, clNavy)},
  };
  // Every case starts from this font, so a field the text leaves alone shows as Keep, 7, underline
  // or green.
  for (const auto& c : cases) {
    TFont f = Font("Keep", 7, {fsUnderline}, clGreen);
    gf.LoadFont(&f, c.text, "");
    EXPECT_EQ(f, c.want) << c.text;
  }
  TFont f;
  gf.AppFontCharSet = "arabic";
  gf.AppFontName = "Arabic Sans";
  // With "y" and empty text, the font takes AppFontName and the charset named by AppFontCharSet.
  gf.LoadFont(&f, "", "y");
  EXPECT_EQ(f.Name, "Arabic Sans");
  EXPECT_EQ(f.Charset, 178);
}

// back starts with other values in every field, so a field LoadFont does not set cannot pass by
// chance.
TEST_F(InterfaceHelpers, FontTextRoundTrips) {
  const TFont fonts[] = {Font("Tahoma", 8, {}, clBlack), Font("Arial Narrow", 11, {fsBold, fsStrikeOut}, clBtnFace),
                         Font("Mono", 9, {fsItalic, fsUnderline}, SystemColor(40)),
                         Font("Mono", 72, {fsBold, fsItalic, fsUnderline, fsStrikeOut}, 0x00ABCDEF)};
  XmlNode n = Element("<c/>");
  for (const TFont& f : fonts) {
    TFont copy = f;
    gf.SaveFont(&copy, n);
    TFont back = Font("x", 1, {fsBold}, clRed);
    gf.LoadFont(&back, n.attribute("font"), "");
    EXPECT_EQ(back, f) << n.attribute("font");
  }
  TFont f = fonts[1];
  gf.SaveFont(&f, n, "hfont");
  // A named colour is written by its name; the system colour below is written in hex, with 40
  // appearing as 0x28.
  EXPECT_EQ(n.attribute("hfont"), "Arial Narrow,11,tfft,clBtnFace");
  f.Color = SystemColor(40);
  gf.SaveFont(&f, n, "hfont");
  EXPECT_EQ(n.attribute("hfont"), "Arial Narrow,11,tfft,$FF000028");

  // The difference form against a parent font, read back over that parent.
  const TFont parent = Font("Tahoma", 8, {}, clBlack);
  // Given a parent, SaveFont writes only the fields that differ and leaves the rest empty; a style
  // change writes all four flags. Loading over the parent fills the empty fields from it.
  const struct {
    TFont f;
    const char* text;
  } diffs[] = {
      {parent, ",,,"},
      {Font("Tahoma", 8, {}, clRed), ",,,clRed"},
      {Font("Tahoma", 10, {}, clRed), ",10,,clRed"},
      {Font("Verdana", 8, {fsBold}, clBlack), "Verdana,,tfff,"},
  };
  for (const auto& d : diffs) {
    TFont font = d.f, pf = parent;
    gf.SaveFont(&font, &pf, n);
    EXPECT_EQ(n.attribute("font"), d.text);
    TFont back = parent;
    gf.LoadFont(&back, n.attribute("font"), "");
    EXPECT_EQ(back, d.f) << d.text;
  }
}

// StringToFont takes styles as words each led by "|", and a style word without one clears the
// style. It sets an empty name as given, and reads "$00FF0000" as clBlue because blue sits in the
// byte above green.
TEST_F(InterfaceHelpers, StringToFontAndCopies) {
  TFont f;
  gf.StringToFont("Arial,9,|Bold|Italic,clNavy", &f);
  EXPECT_EQ(f, Font("Arial", 9, {fsBold, fsItalic}, clNavy));
  gf.StringToFont("Arial,9,Bold,clNavy", &f);
  EXPECT_TRUE(f.Style.Empty());
  gf.StringToFont(",9,|Strikeout|Underline,$00FF0000", &f);
  EXPECT_EQ(f, Font("", 9, {fsUnderline, fsStrikeOut}, clBlue));
  gf.StringToFont("Arial,9,|Bold,clnavy", &f);
  EXPECT_EQ(f, Font("Arial", 9, {fsBold}, clNavy));
  // A failing item leaves what came before it.
  TFont g = Font("Old", 5, {fsBold}, clRed);
  // Items apply one by one, so the name and size are already set when the colour raises.
  EXPECT_THROW(gf.StringToFont("New,9,,notacolour", &g), EConvertError);
  EXPECT_EQ(g, Font("New", 9, {fsBold}, clRed));
  EXPECT_THROW(gf.StringToFont("New,,,clRed", &g), EConvertError);

  TFont target = Font("t", 1, {}, clRed);
  target.Charset = 0;
  // LoadFont from a font copies every compared field; a null target raises EInvalidOperation.
  gf.LoadFont(&target, &f);
  EXPECT_EQ(target, f);
  EXPECT_THROW(gf.LoadFont(nullptr, &f), EInvalidOperation);
}

// GetFontProp reads the name, size, charset and style children, taking the charset by name (Greek
// gives 161) and skipping unknown style letters and other elements. Empty elements keep the
// defaults, and a size that is not a number raises.
TEST_F(InterfaceHelpers, FontElement) {
  auto f = gf.GetFontProp(Element(
      "<font><name>Courier</name><size>12</size><charset>Greek</charset><style>sbx</style><other>1</other></font>"));
  EXPECT_EQ(f->Name, "Courier");
  EXPECT_EQ(f->Size, 12);
  EXPECT_EQ(f->Charset, 161);
  EXPECT_EQ(f->Style, TFontStyles({fsBold, fsStrikeOut}));
  auto d = gf.GetFontProp(Element("<font><name/><size></size></font>"));
  EXPECT_EQ(*d, TFont());
  EXPECT_THROW(gf.GetFontProp(Element("<font><size>big</size></font>")), EConvertError);
}

// GetFontProps splits the text at commas into key=value pieces and trims around keys and values.
// It falls back to the first piece's value when the key is absent or empty.
TEST_F(InterfaceHelpers, FontProperties) {
  const struct {
    const char* org;
    const char* search;
    const char* want;
  } cases[] = {
      {"name=Tahoma,size=8", "size", "8"},
      {"name=Tahoma,size=8", "colour", "Tahoma"},  // not there: the first piece
      {"name=Tahoma,size=8", "name", "Tahoma"},
      {"name = Arial , size = 9 ,color=clRed", "size", "9"},
      {"name=Arial", "", "Arial"},
      {"name=Tahoma,size=", "size", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.GetFontProps(c.org, c.search), c.want) << c.org << " / " << c.search;
}

// A blank name and a size of 0 fall back to Tahoma 8, but the charset (177 for "hebrew") is
// applied anyway.
TEST_F(InterfaceHelpers, AppFontAndBiDiMode) {
  TFrame frame;
  gf.AppFontCharSet = "hebrew";
  gf.AppFontName = " ";
  gf.AppFontSize = 0;
  gf.SetAppFont(&frame);
  EXPECT_EQ(frame.Font.Charset, 177);
  EXPECT_EQ(frame.Font.Name, "Tahoma");
  EXPECT_EQ(frame.Font.Size, 8);
  gf.AppFontName = "David";
  gf.AppFontSize = 11;
  gf.SetAppFont(&frame);
  EXPECT_EQ(frame.Font.Name, "David");
  EXPECT_EQ(frame.Font.Size, 11);

  TPanel p;
  gf.SetBiDiMode(&p);
  EXPECT_EQ(p.BiDiMode, bdLeftToRight);
  gf.biDirectional = true;
  gf.SetBiDiMode(&p);
  EXPECT_EQ(p.BiDiMode, bdRightToLeft);
}

// Keys match case-sensitively, values are trimmed and later lines override earlier ones. Lines
// without "=" are skipped, a value runs from the first "=", and font values use the StringToFont
// form.
TEST_F(InterfaceHelpers, SkinFromFile) {
  testsupport::TempDir dir;
  const std::string path = dir.str() + "blue.skin";
  testsupport::writeFile(path,
                         "Skin= Blue \r\nBackground=clNavy\r\nBackground= clAqua \r\nforecolor=clRed\r\n"
                         "GridHeadColor=$00FFEEDD\r\nnot a key line\r\nButtoncaption=t=f\r\n"
                         "AppTitleFont=Arial,14,|Bold,clWhite\r\nGridFont=Courier,9,,clBlack\r\n"
                         "RibbonFont=Verdana,10,|Italic,clmaroon\r\n");
  gf.ForeColor = "unchanged";
  gf.Applyskin(path);
  EXPECT_EQ(gf.Skinname, "Blue");
  EXPECT_EQ(gf.Background, "clAqua");  // the later line wins
  EXPECT_EQ(gf.ForeColor, "unchanged");  // keys match case-sensitively
  EXPECT_EQ(gf.GridHead, "$00FFEEDD");
  EXPECT_EQ(gf.ButCaps, "t=f");
  ASSERT_NE(gf.AppTitleFont, nullptr);
  EXPECT_EQ(*gf.AppTitleFont, Font("Arial", 14, {fsBold}, clWhite));
  EXPECT_EQ(*gf.Gridfont, Font("Courier", 9, {}, clBlack));
  EXPECT_EQ(*gf.RibbonFont, Font("Verdana", 10, {fsItalic}, clMaroon));  // a lower-case colour name
  EXPECT_EQ(*gf.Textfont, TFont());

  // Every call makes new fonts (the old ones are freed); texts stay.
  gf.Applyskin("");
  EXPECT_EQ(*gf.AppTitleFont, TFont());
  EXPECT_EQ(gf.Skinname, "Blue");
  const std::vector<TFont*> fonts = {gf.AppTitleFont, gf.Toplinkfont, gf.Titlefont, gf.ToolbarFont,
                                     gf.Textfont,     gf.RibbonFont,  gf.Gridfont};
  for (TFont* f : fonts) EXPECT_NE(f, nullptr);

  // A missing file raises EStreamError and leaves the font pointers set.
  EXPECT_THROW(gf.Applyskin(dir.str() + "missing.skin"), EStreamError);
  EXPECT_NE(gf.RibbonFont, nullptr);
  // Lines apply in order, so Skin is already "Red" when the empty font size raises.
  testsupport::writeFile(path, "Skin=Red\r\nToplinkFont=Arial,,|Bold,clRed\r\nTextfont=Arial,9,,clRed\r\n");
  EXPECT_THROW(gf.Applyskin(path), EConvertError);
  EXPECT_EQ(gf.Skinname, "Red");
}

// Both lists must be set. With only Registered set, the call raises before adding anything.
TEST_F(InterfaceHelpers, ButtonRegistry) {
  EXPECT_THROW(gf.ButtonRegister("Save", "save"), EInvalidOperation);
  EXPECT_THROW(gf.ButtonUnRegister("Save"), EInvalidOperation);
  TStringList caps, acts;
  gf.Registered = &caps;
  EXPECT_THROW(gf.ButtonRegister("Save", "save"), EInvalidOperation);
  EXPECT_EQ(caps.Count(), 0);
  gf.BtnActions = &acts;
  // Each call appends to both lists and returns the new index; a repeated caption is accepted.
  EXPECT_EQ(gf.ButtonRegister("Save", "a1"), 0);
  EXPECT_EQ(gf.ButtonRegister("Print", "a2"), 1);
  EXPECT_EQ(gf.ButtonRegister("Save", "a3"), 2);
  // Unregistering ignores case and removes only the first match along with its action, so a1 goes
  // and a3 stays. An unknown caption changes nothing.
  gf.ButtonUnRegister("SAVE");
  gf.ButtonUnRegister("none");
  EXPECT_EQ(caps.Text(), "Print\r\nSave\r\n");
  EXPECT_EQ(acts.Text(), "a2\r\na3\r\n");
  // The lists are locals, so gf's pointers are cleared before the lists go out of scope.
  gf.Registered = gf.BtnActions = nullptr;
}

// DrawBorder turns off the panel's bevel, border style and 3D look, then adds one 1-pixel TShape
// per letter, owned and parented by the panel. A second call on the same panel adds nothing, and
// neither does a null panel.
TEST_F(InterfaceHelpers, Borders) {
  TPanel pnl;
  TSpeedButton other;
  other.SetParent(&pnl);
  gf.DrawBorder(&pnl, clNavy, "bl");
  gf.DrawBorder(&pnl, clRed, "ltrb");  // drawn already
  gf.DrawBorder(nullptr, clRed, "l");
  EXPECT_EQ(pnl.BevelOuter, bvNone);
  EXPECT_EQ(pnl.BorderStyle, bsNone);
  EXPECT_FALSE(pnl.Ctl3D);
  ASSERT_EQ(pnl.ControlCount(), 3);
  // The speed button is parented but not owned, so it counts only in ControlCount.
  ASSERT_EQ(pnl.Components().size(), 2u);
  const auto* left = dynamic_cast<TShape*>(pnl.Controls(1));
  const auto* bottom = dynamic_cast<TShape*>(pnl.Controls(2));
  ASSERT_TRUE(left && bottom);
  EXPECT_EQ(left->Align, alLeft);
  EXPECT_EQ(left->Width, 1);
  EXPECT_EQ(left->Pen.Color, clNavy);
  EXPECT_EQ(bottom->Align, alBottom);
  EXPECT_EQ(bottom->Height, 1);
  // The bottom shape gets clSilver rather than the given colour.
  EXPECT_EQ(bottom->Pen.Color, clSilver);
  for (const TShape* s : {left, bottom}) {
    EXPECT_EQ(s->Tag, 500);
    EXPECT_EQ(s->Brush.Style, bsClear);
    EXPECT_EQ(s->Owner(), &pnl);
  }
  TPanel all;
  // Shapes come left, top, right, bottom, whatever the order of the letters.
  gf.DrawBorder(&all, clRed, "rtbl");
  std::vector<TAlign> aligns;
  for (int i = 0; i < all.ControlCount(); ++i) aligns.push_back(all.Controls(i)->Align);
  EXPECT_EQ(aligns, (std::vector<TAlign>{alLeft, alTop, alRight, alBottom}));
}

// Both checks look at the exact class of the object and of each parent up its chain, so a
// parentless TPanel answers false to both.
TEST_F(InterfaceHelpers, WinControlAndFrameByExactClass) {
  TWinControl wc;
  TFrame frame;
  TPanel inWc, inFrame, alone;
  TSpeedButton deep;
  inWc.SetParent(&wc);
  inFrame.SetParent(&frame);
  deep.SetParent(&inWc);
  TFont font;
  TPopupMenu menu;
  const struct {
    TObject* o;
    bool win, isFrame;
  } cases[] = {
      {&wc, true, false},    {&inWc, true, false},     {&deep, true, false}, {&frame, false, true},
      {&inFrame, false, true}, {&alone, false, false}, {&font, false, false}, {&menu, false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gf.iswincontrol(c.o), c.win);
    EXPECT_EQ(gf.isframe(c.o), c.isFrame);
  }
}

TEST_F(InterfaceHelpers, PopupsAtButtonsInsidePanels) {
  TPanel outer, inner;
  outer.Left = 100;
  outer.Top = 200;
  inner.SetParent(&outer);
  inner.Left = 10;
  inner.Top = 20;
  // The inner client origin is 100 + 10 + 2 = 112 across and 200 + 20 + 2 = 222 down.
  inner.BorderWidth = 2;
  TSpeedButton sb;
  sb.SetParent(&inner);
  sb.Left = 5;
  sb.Top = 6;
  sb.Height = 22;
  TBitBtn bb;
  bb.SetParent(&inner);
  bb.Left = 40;
  bb.Top = 6;
  bb.Height = 25;
  TPopupMenu menu;
  EXPECT_FALSE(menu.PopupPoint());
  // The inner panel's client area starts at (112, 222) on the screen.
  gf.ShowPopupMenu(&sb, &menu);
  // Below the button the menu opens at 112 + 5 + 2 = 119 and 222 + 6 + 22 + 3 = 253;
  // ShowPopupMenuB does the same for a TBitBtn.
  EXPECT_EQ(menu.PopupPoint(), Point(112 + 5 + 2, 222 + 6 + 22 + 3));
  gf.ShowPopupMenuB(&bb, &menu);
  EXPECT_EQ(menu.PopupPoint(), Point(112 + 40 + 2, 222 + 6 + 25 + 3));
  for (const char* item : {"a", "b", "c", "d"}) menu.Items.Add(item)->Add("sub");
  gf.ShowPopupMenuUp(&sb, &menu);
  // Upward, y = 222 + 6 - 10 - 60 = 158 for this four-item menu.
  EXPECT_EQ(menu.PopupPoint(), Point(112 + 5 + 2, 222 + 6 - 10 - 60));

  TSpeedButton loose;
  EXPECT_THROW(gf.ShowPopupMenu(&loose, &menu), EInvalidOperation);
  EXPECT_THROW(gf.ShowPopupMenu(&sb, nullptr), EInvalidOperation);
}

// File-mask rules apply: case is ignored, "?" is one character, "*" may match nothing, "[a-c]" is
// a range and "!" negates a set.
TEST_F(InterfaceHelpers, CheckMatchIsAFileMask) {
  const struct {
    const char* mask;
    const char* value;
    bool want;
  } cases[] = {
      {"*.TXT", "notes.txt", true}, {"a?c", "abc", true},        {"a?c", "ac", false},
      {"[a-c]x*", "Bxy", true},     {"*.txt", "notes.doc", false}, {"*", "", true},
      // No escape character and no "^" negation: both are ordinary characters.
      {"C:\\dir\\*.txt", "C:\\dir\\a.txt", true}, {"a\\b", "a\\b", true}, {"\\*", "*", false},
      {"[^x]y", "ay", false},       {"[!x]y", "ay", true},        {"[!x]y", "xy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gf.CheckMatch(c.mask, c.value), c.want) << c.mask << " / " << c.value;
}

TEST_F(InterfaceHelpers, ComponentDataset) {
  // The twelve values fill three rows of four cells, in the column order compname, compcaption,
  // comphint, name.
  db::CellArena cells(4);
  for (const char* v : {"grdMain", "Main grid", "The grid", "Reports",  //
                        "btnSave", "", "Saves", "x",                      //
                        "BTNPRINT", "Print it", "", "y"})
    cells.add(v);
  TClientDataSet ds;
  const std::vector<db::Column> cols = {{"compname", db::FieldType::ftString, 20},
                                        {"compcaption", db::FieldType::ftString, 20},
                                        {"comphint", db::FieldType::ftString, 20},
                                        {"name", db::FieldType::ftString, 20}};
  EXPECT_EQ(gf.setColHeadings("grdMain", &ds), "");  // closed
  EXPECT_THROW(gf.GetDefName("Main grid", &ds), EDatabaseError);
  ds.SetData(std::make_shared<const TDataPacket>(cols, std::move(cells)));

  // Lookups ignore case. setColHeadings maps compname to compcaption, GetDefName maps a caption
  // back, and an empty caption finds btnSave.
  EXPECT_EQ(gf.setColHeadings("GRDMAIN", &ds), "Main grid");
  EXPECT_EQ(gf.setColHeadings("nothing", &ds), "");
  EXPECT_EQ(gf.GetDefName("print IT", &ds), "BTNPRINT");
  EXPECT_EQ(gf.GetDefName("", &ds), "btnSave");
  EXPECT_EQ(gf.GetDefName("grdMain", &ds), "");

  TBitBtn b;
  b.ParentFont = false;
  b.Caption = "old";
  b.Hint = "old hint";
  // setcompprop sets ParentFont, copies the caption or hint only when it is non-empty, and returns
  // "yes" when the name is found.
  EXPECT_EQ(gf.setcompprop("btnprint", &ds, &b), "yes");
  EXPECT_TRUE(b.ParentFont);
  EXPECT_EQ(b.Caption, "Print it");
  EXPECT_EQ(b.Hint, "old hint");
  EXPECT_EQ(gf.setcompprop("btnsave", &ds, &b), "yes");
  EXPECT_EQ(b.Caption, "Print it");
  EXPECT_EQ(b.Hint, "Saves");
  EXPECT_EQ(gf.setcompprop("none", &ds, &b), "");

  // UserAccess looks in the name column, ignoring case; with no dataset it grants access.
  EXPECT_TRUE(gf.UserAccess("reports", &ds));
  EXPECT_FALSE(gf.UserAccess("Admin", &ds));
  EXPECT_TRUE(gf.UserAccess("InBox", nullptr));
  ds.Close();
  EXPECT_THROW(gf.UserAccess("reports", &ds), EDatabaseError);
}

// Data rows merge in order until a row whose last column is "1"; merged cells join their texts and
// the first column is left empty. A and B form (xy, 01), and C, D and E form (zpq, 0101), since
// D's "10" does not close the group. F stands alone.
TEST_F(InterfaceHelpers, GridMerging) {
  TStringGrid sg;
  sg.SetColCount(3);
  sg.SetRowCount(7);
  int drawn = 0;
  sg.OnDrawCell = [&](TObject*, int, int, TRect, TGridDrawState) { ++drawn; };
  const char* rows[7][3] = {{"#", "Item", "Flag"}, {"A", "x", "0"},  {"B", "y", "1"}, {"C", "z", "0"},
                            {"D", "p", "10"},      {"E", "q", "1"},  {"F", "r", ""}};
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 3; ++c) sg.SetCells(c, r, rows[r][c]);
  sg.SetColWidths(1, 120);

  auto g = gf.GridConvert(&sg);
  ASSERT_EQ(g->RowCount(), 4);
  EXPECT_EQ(g->FixedRows(), 1);
  EXPECT_EQ(g->ColCount(), 3);
  // Widths, the fixed row count and the OnDrawCell handler carry over to the new grid.
  EXPECT_EQ(g->ColWidths(1), 120);
  const std::vector<std::vector<std::string>> want = {
      {"#", "Item", "Flag"}, {"", "xy", "01"}, {"", "zpq", "0101"}, {"", "r", ""}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g->Cells(c, r), want[r][c]) << c << "," << r;
  EXPECT_EQ(sg.Cells(1, 2), "y");  // the source is unchanged
  g->OnDrawCell(nullptr, 0, 0, TRect{}, 0);
  EXPECT_EQ(drawn, 1);

  TStringGrid single;
  single.SetRowCount(2);
  single.SetCells(2, 1, "1");
  auto s = gf.GridConvert(&single);
  EXPECT_EQ(s->RowCount(), 2);
}

// Text sits 2 pixels in from the named edge, clipped to the cell: x = 10 + 2 = 12, (10 + 110) / 2
// = 60 or 110 - 2 = 108, and y = 5 + 2 = 7.
TEST_F(InterfaceHelpers, TextAlignmentInCells) {
  TCanvas canvas;
  const TRect cell = Rect(10, 5, 110, 25);
  gf.AlignTextinGrid(&canvas, canvas.Handle(), TA_LEFT, cell, "l");
  gf.AlignTextinGrid(&canvas, canvas.Handle(), TA_CENTER, cell, "c");
  gf.AlignTextinGrid(&canvas, canvas.Handle(), TA_RIGHT, cell, "r");
  // Any other alignment draws nothing but still ends up set on the handle.
  gf.AlignTextinGrid(&canvas, canvas.Handle(), 24, cell, "none");
  ASSERT_EQ(canvas.Drawn().size(), 3u);
  const int xs[] = {12, 60, 108};
  const unsigned aligns[] = {TA_LEFT, TA_CENTER, TA_RIGHT};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(canvas.Drawn()[i].X, xs[i]);
    EXPECT_EQ(canvas.Drawn()[i].Y, 7);
    EXPECT_EQ(canvas.Drawn()[i].Clip, cell);
    EXPECT_EQ(canvas.Drawn()[i].TextAlign, aligns[i]);
  }
  EXPECT_EQ(canvas.Handle()->TextAlign, 24u);
}

// Text with no marker gives clMaroon. A marker gives the trimmed name between "[tc" and the first
// "tc]", in any case, or "" when the marker is empty, unclosed or closed before it opens.
TEST_F(InterfaceHelpers, Colours) {
  const std::pair<const char*, const char*> subtotals[] = {
      {"Total", "clMaroon"}, {"Total [TC clRed TC]", "clRed"}, {"Sub total [tc clGreen tc]", "clGreen"},
      {"[tc]", ""},          {"[tc clRed", ""},               {"tc] x [tc clRed", ""},
      {"[tcclBlue tc] and tc]", "clBlue"}};
  for (const auto& [text, want] : subtotals) EXPECT_EQ(gf.SubTotalColour(text), want) << text;
  // Red sits in the low byte, so the bytes are reversed: 0x00563412 gives #123456.
  EXPECT_EQ(gf.ColorToHtml(clRed), "#FF0000");
  EXPECT_EQ(gf.ColorToHtml(clBlue), "#0000FF");
  EXPECT_EQ(gf.ColorToHtml(0x00563412), "#123456");
  EXPECT_EQ(gf.ColorToHtml(clBtnFace), "#F0F0F0");
}

// Top and height are percentages of the parent's height, and left and width of its width: 20/200,
// 80/400, 60/200 and 160/400 give 10, 20, 30 and 40.
TEST_F(InterfaceHelpers, PercentGeometry) {
  TPanel parent;
  parent.Height = 200;
  parent.Width = 400;
  TPanel c;
  c.Name = "pnlBody";
  c.SetParent(&parent);
  XmlNode n = Element("<c/>");
  gf.StoreInPercentage(n, "20,80,60,160", &c);
  EXPECT_EQ(n.attribute("ptlhw"), "10,20,30,40");
  EXPECT_EQ(gf.GetTlhw("10,20,30,40", &c), "20,80,60,160");

  // A "," locale still writes and reads ".".
  FormatSettings.DecimalSeparator = ',';
  FormatSettings.ThousandSeparator = '.';
  parent.Height = 300;
  gf.StoreInPercentage(n, "100,1,7,0", &c);
  // Percentages keep four decimals: 100/300 = 33.3333, 1/400 = 0.25 and 7/300 = 2.3333.
  EXPECT_EQ(n.attribute("ptlhw"), "33.3333,0.25,2.3333,0");
  parent.BorderWidth = 10;  // client area 280 x 380: the stored outer percentages meet it
  // 33.3333% of 280 = 93.3, 0.25% of 380 = 0.95 and 2.3333% of 280 = 6.53, which round to 93, 1
  // and 7.
  EXPECT_EQ(gf.GetTlhw(n.attribute("ptlhw"), &c), "93,1,7,0");
  EXPECT_EQ(gf.GetTlhw("2.5,0.5,-2.5,100", &c), "7,2,-7,380");  // 7.0, 1.9, -7.0, 380
  EXPECT_EQ(gf.GetTlhw("", nullptr), "");
  parent.BorderWidth = 0;
  parent.Height = parent.Width = 100;
  EXPECT_EQ(gf.GetTlhw("2.5,3.5,0.5,1.5", &c), "2,4,0,2");  // halves go to the even neighbour

  // A parent of size 0 raises and writes nothing.
  n.setAttribute("ptlhw", "kept");
  parent.Width = 0;
  EXPECT_THROW(gf.StoreInPercentage(n, "1,2,3,4", &c), EZeroDivide);
  EXPECT_EQ(n.attribute("ptlhw"), "kept");
  parent.Width = 400;
  // StoreInPercentage needs four whole numbers and GetTlhw four comma-separated numbers; a result
  // too large for an integer raises EInvalidOp.
  for (const char* bad : {"1,2,3", "1,2,3,x", "1.5,2,3,4"})
    EXPECT_THROW(gf.StoreInPercentage(n, bad, &c), EConvertError) << bad;
  for (const char* bad : {"1,2,3", "1;2;3;4", "1,2,3,4%"}) EXPECT_THROW(gf.GetTlhw(bad, &c), EConvertError) << bad;
  EXPECT_THROW(gf.GetTlhw("1,2,3,1E300", &c), EInvalidOp);
  TPanel orphan;
  EXPECT_THROW(gf.StoreInPercentage(n, "1,2,3,4", &orphan), EInvalidOperation);
  EXPECT_THROW(gf.GetTlhw("1,2,3,4", &orphan), EInvalidOperation);
}

}  // namespace
