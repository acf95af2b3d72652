// Interface helpers: fonts and their text forms, the skin file, colours,
// popup menus at buttons, panel borders, captions from a component dataset,
// grids and control geometry in percent, all on the headless control model.
#include <cmath>
#include <cstdio>
#include <typeinfo>
#include <utility>

#include "ClientDataSet.h"
#include "Controls.h"
#include "Grids.h"
#include "Masks.h"
#include "Menus.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"

namespace {

// Returns the pointee of a required argument, or raises EInvalidOperation naming the routine and
// what was missing when p is null.
template <class T>
T& Need(T* p, const char* routine, const char* what) {
  if (!p) throw EInvalidOperation(std::string(routine) + ": no " + what + " given");
  return *p;
}

// Same check as Need, but a missing dataset raises EDatabaseError.
TClientDataSet& NeedDataSet(TClientDataSet* ds, const char* routine) {
  if (!ds) throw EDatabaseError(std::string(routine) + ": no dataset given");
  return *ds;
}

// The positioning routines work through the parent's coordinates or size, so a control without a
// parent is refused here. A null control is refused first, by Need.
TControl& NeedParent(TControl* wc, const char* routine) {
  TControl& c = Need(wc, routine, "control");
  if (!c.Parent()) throw EInvalidOperation("Control '" + c.Name + "' has no parent window");
  return c;
}

// Stored geometry is written and read with "." whatever the locale.
const TFormatSettings& DotSettings() {
  // Built once, on the first call. StoreInPercentage and GetTlhw both pass it, so the text one
  // writes reads back in the other on any locale.
  static const TFormatSettings dot;
  return dot;
}

// Fixes each style's position in the four-character flag text. StyleFlags and StylesFromFlags must
// share it for written text to read back.
constexpr TFontStyle kStyleOrder[] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};

// "t" or "f" per style, in the order bold, italic, underline, strikeout.
std::string StyleFlags(const TFontStyles& s) {
  std::string flags;
  for (TFontStyle st : kStyleOrder) flags += s.Contains(st) ? 't' : 'f';
  return flags;
}

// Only 't' sets a style, and characters after the fourth are ignored. A short text such as "tf"
// sets bold only.
TFontStyles StylesFromFlags(const std::string& flags) {
  TFontStyles s;
  for (size_t i = 0; i < flags.size() && i < 4; ++i)
    if (flags[i] == 't') s.Include(kStyleOrder[i]);
  return s;
}

// Always writes all four parts, e.g. "Tahoma,8,tfff," followed by ColorToString's text for a bold
// font. SaveFont with a parent font writes only the parts that differ.
std::string FullFontText(const TFont& f) {
  return f.Name + "," + IntToStr(f.Size) + "," + StyleFlags(f.Style) + "," + ColorToString(f.Color);
}

// Rows of ds from the first until match says yes; false when none does.
template <class Match>
bool FindRow(TClientDataSet& ds, Match match) {
  // Leaves the cursor on the matching row, so callers read that row's other fields right after.
  // With no match the cursor stays at Eof.
  for (ds.First(); !ds.Eof(); ds.Next())
    if (match()) return true;
  return false;
}

// True when o or one of its parents is exactly of class C (not a descendant).
// Something that is no control has no parents to walk: false.
template <class C>
bool InChainOfClass(TObject* o) {
  // typeid of the dereferenced control is its dynamic type, so a descendant class fails the test.
  // dynamic_cast gives null for a non-control, and the loop never runs.
  for (const TControl* c = dynamic_cast<TControl*>(o); c; c = c->Parent())
    if (typeid(*c) == typeid(C)) return true;
  return false;
}

// Opens m at (b.Left + 2, y) of b's parent, upPerItem pixels higher per top-level item.
void PopupAt(const TControl& b, TPopupMenu& m, int y, int upPerItem) {
  // Left and Top are relative to the button's parent, so the point is converted from the parent's
  // client coordinates.
  const TPoint p = b.Parent()->ClientToScreen(Point(b.Left + 2, y));
  // With upPerItem 15 and four items the menu opens 60 pixels higher, clearing the button.
  m.Popup(p.X, p.Y - upPerItem * m.Items.Count());
}

int RoundPixels(double v) {
  const double r = std::nearbyint(v);  // ties to even
  // The comparison is also false for NaN. So NaN and values outside the int range raise EInvalidOp
  // instead of reaching a cast whose result would be undefined.
  if (!(std::fabs(r) < 2147483648.0)) throw EInvalidOp("Invalid floating point operation");
  return static_cast<int>(r);
}

}  // namespace

// ---- tables ----

std::string TGeneralFunctions::GetOptionNamePrefix(std::string OptionType) {
  // Matched by exact, case-sensitive comparison. Any other option type gives "ASB".
  static const std::pair<const char*, const char*> kPrefixes[] = {
      {"fillgrid", "F_B"}, {"search", "S_B"},        {"docopen", "D_C"},     {"bulkpost", "B_P"},
      {"exprset", "E_S"},  {"newform", "N_F"},       {"openform", "O_F"},    {"previewreport", "P_R"},
      {"printreport", "T_R"}, {"params", "P_M"},     {"sendxl", "S_X"},      {"sendword", "S_W"},
      {"sendmail", "S_M"}, {"savexml", "S_L"},       {"savehtml", "S_H"},    {"savecsv", "S_C"},
      {"saveprint", "S_F"}, {"graph", "T_G"},        {"nextview", "N_V"},    {"sort", "S_O"},
      {"filter", "F_I"},   {"group", "G_R"},
  };
  for (const auto& [type, prefix] : kPrefixes)
    if (OptionType == type) return prefix;
  return "ASB";
}

std::int32_t TGeneralFunctions::GetKeyCode(std::string KeyString) {
  // Trimmed and lower-cased first, so " F5 " matches. "f1", "f11" and any other text give 0.
  const std::string k = LowerCase(Trim(KeyString));
  if (k == "f12") return 123;  // VK_F12
  // e.g. "f5" gives 111 + 5 = 116.
  for (int n = 2; n <= 10; ++n)
    if (k == "f" + IntToStr(n)) return 111 + n;  // VK_F2 (113) to VK_F10 (121)
  return 0;
}

TFontCharset TGeneralFunctions::getcharacterset(std::string s) {
  static const std::pair<const char*, TFontCharset> kCharsets[] = {
      {"ansi", 0},        {"default", 1},      {"symbol", 2},      {"mac", 77},          {"shiftjis", 128},
      {"hangeul", 129},   {"johab", 130},      {"gb2312", 134},    {"chinesebig5", 136}, {"greek", 161},
      {"turkish", 162},   {"vietnamese", 163}, {"hebrew", 177},    {"arabic", 178},      {"baltic", 186},
      {"russian", 204},   {"thai", 222},       {"easteurope", 238}, {"oem", 255},
  };
  // Lower-cased but not trimmed. An unknown name returns 0, the same value as "ansi".
  const std::string name = LowerCase(s);
  for (const auto& [n, value] : kCharsets)
    if (name == n) return value;
  return 0;
}

std::int32_t TGeneralFunctions::GetDefaultImages(std::string iname) {
  static const std::pair<const char*, std::int32_t> kImages[] = {
      {"new", 0},
      {"open", 1},
      {"save", 2},
      {"save as", 3},
      {"preview", 4},
      {"print", 5},
      {"tasks", 6},
      {"view", 7},
      {"find", 8},
      {"analyze", 9},
      {"refresh", 10},
      {"delete", 11},
      {"remove", 11},
      {"search", 12},
      {"view attachment", 13},
      {"attach", 13},
      {"email", 14},
      {"params", 15},
      {"parameters", 15},
      {"send", 16},
      {"pdf", 17},
      {"to xl", 18},
      {"rapid xl export", 18},
      {"to word", 19},
      {"defpage", 20},
      {"combo", 22},
      {"cancel", 23},
      {"print form", 24},
      {"preview form", 25},
      {"autogen", 26},
      {"calendar", 27},
      {"undo", 28},
      {"go", 29},
      {"action", 30},
      {"graph", 31},
      {"view history", 32},
      {"page setup / printer setting", 33},
      {"poptstruct", 34},
      {"previous", 36},
      {"next", 37},
      {"first", 38},
      {"last", 39},
      {"picklist", 40},
      {"popgrid", 41},
      {"add", 42},
      {"download", 43},
      {"page refresh", 44},
  };
  // Several names share one index, e.g. "delete" and "remove". Names are lower-cased but not
  // trimmed, and unknown names give -1.
  const std::string name = LowerCase(iname);
  for (const auto& [n, index] : kImages)
    if (name == n) return index;
  return -1;
}

// ---- popup menus ----

void TGeneralFunctions::ShowPopupMenu(TSpeedButton* Btn, TPopupMenu* PopMenu) {
  const TControl& b = NeedParent(Btn, "ShowPopupMenu");
  // The menu opens 3 pixels below the button's bottom edge, with no upward shift.
  PopupAt(b, Need(PopMenu, "ShowPopupMenu", "popup menu"), b.Top + b.Height + 3, 0);
}

void TGeneralFunctions::ShowPopupMenuB(TBitBtn* Btn, TPopupMenu* PopMenu) {
  const TControl& b = NeedParent(Btn, "ShowPopupMenuB");
  PopupAt(b, Need(PopMenu, "ShowPopupMenuB", "popup menu"), b.Top + b.Height + 3, 0);
}

void TGeneralFunctions::ShowPopupMenuUp(TSpeedButton* Btn, TPopupMenu* PopMenu) {
  const TControl& b = NeedParent(Btn, "ShowPopupMenuUp");
  // Anchored 10 pixels above the button's top, then raised 15 pixels per top-level item, so the
  // menu grows upward.
  PopupAt(b, Need(PopMenu, "ShowPopupMenuUp", "popup menu"), b.Top - 10, 15);
}

// ---- fonts ----

std::unique_ptr<TFont> TGeneralFunctions::GetFontProp(XmlNode xnode) {
  // The caller owns the returned font. Children with empty text are skipped, so those properties
  // keep the TFont defaults, and unknown element names are ignored.
  auto f = std::make_unique<TFont>();
  for (const XmlNode& child : xnode.childElements()) {
    const std::string text = child.text();
    if (text.empty()) continue;
    const std::string name = child.nodeName();
    if (name == "name") {
      f->Name = text;
    } else if (name == "size") {
      f->Size = StrToInt(text);
    } else if (name == "charset") {
      f->Charset = getcharacterset(text);
    } else if (name == "style") {
      // Rebuilt from letters found anywhere in the text, so "bu" gives bold and underline. A later
      // style element replaces an earlier one.
      f->Style = TFontStyles();
      const std::pair<char, TFontStyle> letters[] = {{'b', fsBold}, {'u', fsUnderline}, {'i', fsItalic},
                                                     {'s', fsStrikeOut}};
      for (const auto& [letter, style] : letters)
        if (text.find(letter) != std::string::npos) f->Style.Include(style);
    }
  }
  return f;
}

void TGeneralFunctions::LoadFont(TFont* f, std::string fontstr, std::string lf) {
  TFont& font = Need(f, "LoadFont", "font");
  // A blank fontstr resets the font to Tahoma 8, black, no style. Otherwise each non-empty item
  // overrides its property and empty items keep the current value, which is how SaveFont's
  // parent-relative text reads back.
  if (Trim(fontstr).empty()) {
    font.Name = "Tahoma";
    font.Size = 8;
    font.Style = TFontStyles();
    font.Color = clBlack;
  } else {
    const std::string name = GetNthString(fontstr, 1);
    const std::string size = GetNthString(fontstr, 2);
    const std::string item3 = GetNthString(fontstr, 3);
    const std::string item4 = GetNthString(fontstr, 4);
    if (!name.empty()) font.Name = name;
    if (!size.empty()) font.Size = StrToInt(size);
    // Style and colour come in either order: a colour text is the longer one.
    std::string style, color;
    // "Arial,10,tfff,clRed" takes its colour from item 4. "Arial,10,clRed,tfff" takes it from item
    // 3, with item 4 as style. "Arial,10,tfff" carries only a style.
    if (item4.size() >= 5) {
      color = item4;
      style = item3;
    } else if (item3.size() >= 5) {
      color = item3;
      style = item4;
    } else if (item3.size() == 4) {
      style = item3;
    } else {
      style = item4;
    }
    if (!color.empty()) font.Color = StringToColor(color);
    if (!style.empty()) font.Style = StylesFromFlags(style);
  }
  // When lf is non-empty and an application charset is set, the application charset and font name
  // override anything above, including the defaults branch.
  if (!lf.empty() && !AppFontCharSet.empty()) {
    font.Charset = getcharacterset(AppFontCharSet);
    font.Name = AppFontName;
  }
}

void TGeneralFunctions::LoadFont(TFont* tf, TFont* sf) {
  TFont& target = Need(tf, "LoadFont", "target font");
  const TFont& source = Need(sf, "LoadFont", "source font");
  target.Name = source.Name;
  target.Charset = source.Charset;
  target.Size = source.Size;
  target.Style = source.Style;
  target.Color = source.Color;
}

void TGeneralFunctions::SaveFont(TFont* f, TFont* pf, XmlNode n) {
  const TFont& font = Need(f, "SaveFont", "font");
  const TFont& parent = Need(pf, "SaveFont", "parent font");
  std::string text;
  // Parts equal to the parent's are left empty but keep their commas. A font differing only in
  // colour is written as three commas followed by the colour text.
  if (font.Name != parent.Name) text += font.Name;
  text += ",";
  if (font.Size != parent.Size) text += IntToStr(font.Size);
  text += ",";
  if (!(font.Style == parent.Style)) text += StyleFlags(font.Style);
  text += ",";
  if (font.Color != parent.Color) text += ColorToString(font.Color);
  n.setAttribute("font", text);
}

// Writes the same "font" attribute as the parent-relative overload, but always with all four
// parts.
void TGeneralFunctions::SaveFont(TFont* f, XmlNode n) { SaveFont(f, std::move(n), "font"); }

void TGeneralFunctions::SaveFont(TFont* f, XmlNode n, std::string Att) {
  n.setAttribute(Att, FullFontText(Need(f, "SaveFont", "font")));
}

void TGeneralFunctions::StringToFont(std::string sFont, TFont* Font) {
  TFont& font = Need(Font, "StringToFont", "font");
  font.Name = GetNthString(sFont, 1);
  font.Size = StrToInt(GetNthString(sFont, 2));
  font.Color = StringToColor(GetNthString(sFont, 4));
  // Item 3 holds style words rather than t/f flags. Each of "|Bold", "|Italic", "|Underline" and
  // "|Strikeout" found in it, case-sensitively, adds its style. Unlike in LoadFont, items 1, 2 and
  // 4 are assigned even when empty.
  const std::string styles = GetNthString(sFont, 3);
  const std::pair<const char*, TFontStyle> words[] = {
      {"|Bold", fsBold}, {"|Italic", fsItalic}, {"|Underline", fsUnderline}, {"|Strikeout", fsStrikeOut}};
  font.Style = TFontStyles();
  for (const auto& [word, style] : words)
    if (styles.find(word) != std::string::npos) font.Style.Include(style);
}

std::string TGeneralFunctions::GetFontProps(std::string OrgStr, std::string SearchStr) {
  const int at = Pos(SearchStr, OrgStr);
  // Pos is 1-based and 0 when absent, so at 0 or 1 the whole string is used. In
  // "name=Arial,size=10", searching "size" gives at 12 and rest "size=10", which has no comma and
  // is passed on whole.
  const std::string rest = at > 1 ? Copy(OrgStr, at) : OrgStr;
  const int comma = Pos(",", rest);
  return Trim(GetValueFromStringList(comma == 0 ? rest : Copy(rest, 1, comma - 1), "r"));
}

void TGeneralFunctions::SetAppFont(TFrame* tfrm) {
  // The explicit template argument makes Need take the frame as a TControl to reach its Font. A
  // blank name or charset, or a size of zero or less, leaves that property unchanged.
  TFont& font = Need<TControl>(tfrm, "SetAppFont", "frame").Font;
  if (!Trim(AppFontCharSet).empty()) font.Charset = getcharacterset(AppFontCharSet);
  if (!Trim(AppFontName).empty()) font.Name = AppFontName;
  if (AppFontSize > 0) font.Size = AppFontSize;
}

// ---- skin ----

void TGeneralFunctions::Applyskin(std::string color) {
  // Pointers to members let one table map each skin key to the field it fills. Keys compare
  // exactly and case-sensitively.
  static const std::pair<const char*, std::string TGeneralFunctions::*> kTexts[] = {
      {"Skin", &TGeneralFunctions::Skinname},
      {"Fonttype", &TGeneralFunctions::Fonttype},
      {"Background", &TGeneralFunctions::Background},
      {"Forecolor", &TGeneralFunctions::ForeColor},
      {"Toolbarcolor", &TGeneralFunctions::Toolbarcolor},
      {"Tstartcolor", &TGeneralFunctions::TBStartcolor},
      {"TEndcolor", &TGeneralFunctions::TBEndColor},
      {"BorderColor", &TGeneralFunctions::Bordercolor},
      {"GridOddRowColor", &TGeneralFunctions::GridOddRowColor},
      {"GridEvenRowColor", &TGeneralFunctions::GridEvenRowColor},
      {"PaginationPanelColor", &TGeneralFunctions::PaginationPanelColor},
      {"GridHeadColor", &TGeneralFunctions::GridHead},
      {"Buttoncaption", &TGeneralFunctions::ButCaps},
  };
  static const std::pair<const char*, TFont* TGeneralFunctions::*> kFonts[] = {
      {"AppTitleFont", &TGeneralFunctions::AppTitleFont}, {"ToplinkFont", &TGeneralFunctions::Toplinkfont},
      {"TitleFont", &TGeneralFunctions::Titlefont},       {"ToolbarFont", &TGeneralFunctions::ToolbarFont},
      {"Textfont", &TGeneralFunctions::Textfont},         {"GridFont", &TGeneralFunctions::Gridfont},
      {"RibbonFont", &TGeneralFunctions::RibbonFont},
  };
  // New fonts on every call; the ones of the previous call go.
  std::vector<std::unique_ptr<TFont>> fonts;
  for (const auto& entry : kFonts) {
    fonts.push_back(std::make_unique<TFont>());
    // Each member points at its new font before skinFonts_ is replaced, so no member is left
    // pointing at a font the move below frees.
    this->*entry.second = fonts.back().get();
  }
  skinFonts_ = std::move(fonts);
  // An empty path still leaves fresh default fonts in every font member. The text members stay
  // unchanged.
  if (color.empty()) return;

  TStringList lines;
  lines.LoadFromFile(color);
  // Lines are read as name=value pairs in file order, so a repeated key keeps its last value. Text
  // values are trimmed, but font values go to StringToFont as they are.
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    const std::string value = lines.ValueFromIndex(i);
    for (const auto& [key, field] : kTexts)
      if (name == key) this->*field = Trim(value);
    for (const auto& [key, field] : kFonts)
      if (name == key) StringToFont(value, this->*field);
  }
}

// ---- buttons, borders and controls ----

std::int32_t TGeneralFunctions::ButtonRegister(std::string cap, std::string act) {
  // Registered and BtnActions are parallel lists: a caption and its action share one index, which
  // is the returned value.
  if (!Registered || !BtnActions)
    throw EInvalidOperation("ButtonRegister: the Registered and BtnActions lists are not assigned");
  Registered->Add(cap);
  BtnActions->Add(act);
  return BtnActions->Count() - 1;
}

void TGeneralFunctions::ButtonUnRegister(std::string cap) {
  if (!Registered || !BtnActions)
    throw EInvalidOperation("ButtonUnRegister: the Registered and BtnActions lists are not assigned");
  // IndexOf finds the first entry, so a caption registered twice loses only its first pair. An
  // unknown caption does nothing.
  const int i = Registered->IndexOf(cap);
  if (i < 0) return;
  // Checked before either delete, so a short BtnActions list leaves both lists untouched.
  if (i >= BtnActions->Count())
    throw EStringListError("ButtonUnRegister: BtnActions has no entry " + IntToStr(i) + " for '" + cap + "'");
  Registered->Delete(i);
  BtnActions->Delete(i);
}

void TGeneralFunctions::DrawBorder(TPanel* pnl, TColor clr, std::string Edges) {
  if (!pnl) return;
  // Tag 500 marks the edge shapes added below. If any child carries it, the routine returns, so a
  // later call with other edges or another colour changes nothing.
  for (int i = 0; i < pnl->ControlCount(); ++i)
    if (pnl->Controls(i)->Tag == 500) return;  // drawn before
  pnl->BevelOuter = bvNone;
  pnl->BorderStyle = bsNone;
  pnl->Ctl3D = false;
  struct Edge {
    char Letter;
    TAlign Align;
    bool Vertical;
  };
  for (const Edge& e : {Edge{'l', alLeft, true}, Edge{'t', alTop, false}, Edge{'r', alRight, true},
                        Edge{'b', alBottom, false}}) {
    // Edges is searched for the lowercase letters l, t, r and b. "tb" draws only the top and
    // bottom.
    if (Edges.find(e.Letter) == std::string::npos) continue;
    auto* line = new TShape(pnl);  // owned by the panel
    line->SetParent(pnl);
    line->Brush.Style = bsClear;
    line->Tag = 500;
    (e.Vertical ? line->Width : line->Height) = 1;
    line->Align = e.Align;
    // The bottom edge is always silver; the other edges take clr.
    line->Pen.Color = e.Letter == 'b' ? clSilver : clr;
  }
}

// Exact class only: a control of a derived class, with no parent of exactly TWinControl, gives
// false.
bool TGeneralFunctions::iswincontrol(TObject* wc) { return InChainOfClass<TWinControl>(wc); }

bool TGeneralFunctions::isframe(TObject* wc) { return InChainOfClass<TFrame>(wc); }

bool TGeneralFunctions::CheckMatch(std::string matchstring, std::string value) {
  // The argument order is reversed: value is tested against matchstring as the mask.
  return MatchesMask(value, matchstring);
}

// ---- captions from the component dataset ----

std::string TGeneralFunctions::setColHeadings(std::string cName, TClientDataSet* fontCDS) {
  // Unlike the other dataset lookups, a null or inactive dataset gives an empty caption instead of
  // an exception.
  if (!fontCDS || !fontCDS->Active()) return "";
  TClientDataSet& ds = *fontCDS;
  if (FindRow(ds, [&] { return SameText(ds.FieldByName("compname").AsString(), cName); }))
    return ds.FieldByName("compcaption").AsString();
  return "";
}

std::string TGeneralFunctions::GetDefName(std::string cName, TClientDataSet* fontCDS) {
  TClientDataSet& ds = NeedDataSet(fontCDS, "GetDefName");
  // Fields are taken by position: the second is compared with cName and the first is returned.
  if (FindRow(ds, [&] { return SameText(ds.Fields()[1].AsString(), cName); })) return ds.Fields()[0].AsString();
  return "";
}

std::string TGeneralFunctions::setcompprop(std::string cname, TClientDataSet* fontCDS, TWinControl* cmp) {
  TClientDataSet& ds = NeedDataSet(fontCDS, "setcompprop");
  TWinControl& c = Need(cmp, "setcompprop", "control");
  if (!FindRow(ds, [&] { return SameText(ds.FieldByName("compname").AsString(), cname); })) return "";
  // ParentFont is set only on a match. A blank caption or hint leaves the control's own.
  c.ParentFont = true;
  const std::string caption = ds.FieldByName("compcaption").AsString();
  const std::string hint = ds.FieldByName("comphint").AsString();
  if (!caption.empty()) c.Caption = caption;
  if (!hint.empty()) c.Hint = hint;
  return "yes";
}

bool TGeneralFunctions::UserAccess(std::string cName, TClientDataSet* fontCDS) {
  // Checked before the dataset, so "inbox" in any case is allowed even with no dataset.
  if (SameText(cName, "inbox")) return true;
  TClientDataSet& ds = NeedDataSet(fontCDS, "UserAccess");
  return FindRow(ds, [&] { return SameText(ds.FieldByName("name").AsString(), cName); });
}

void TGeneralFunctions::SetBiDiMode(TWinControl* wc) {
  TWinControl& c = Need(wc, "SetBiDiMode", "control");
  // Only ever switches to right-to-left. With biDirectional false the control's mode is left as it
  // was.
  if (biDirectional) c.BiDiMode = bdRightToLeft;
}

// ---- grids ----

std::unique_ptr<TStringGrid> TGeneralFunctions::GridConvert(TStringGrid* sg) {
  const TStringGrid& src = Need(sg, "GridConvert", "grid");
  // The caller owns the output. Fixed rows and column widths are copied, and OnDrawCell is shared.
  const int cols = src.ColCount(), rows = src.RowCount(), fixed = src.FixedRows();
  auto out = std::make_unique<TStringGrid>();
  out->SetColCount(cols);
  out->SetRowCount(fixed + 1);
  out->SetFixedRows(fixed);
  out->OnDrawCell = src.OnDrawCell;
  for (int r = 0; r < fixed; ++r)
    for (int c = 0; c < cols; ++c) out->SetCells(c, r, src.Cells(c, r));
  for (int c = 0; c < cols; ++c) {
    out->SetCells(c, 0, src.Cells(c, 0));
    out->SetColWidths(c, src.ColWidths(c));
  }
  // A row whose last cell starts with "1" continues the row before it.
  const auto continues = [&](int r) { return src.Cells(cols - 1, r).starts_with('1'); };
  // to counts output rows and from counts input rows. With one fixed row, where only row 2's last
  // cell starts with "1", rows 1 and 2 become output row 1 and row 3 becomes output row 2.
  for (int from = fixed, to = fixed; from < rows; ++to) {
    int last = from;
    for (int c = 1; c < cols; ++c) {
      std::string text = src.Cells(c, from);
      for (last = from; last + 1 < rows && continues(last + 1);) text += src.Cells(c, ++last);
      // The output starts with fixed + 1 rows and grows one row at a time as joined rows are
      // written.
      if (to >= out->RowCount()) out->SetRowCount(to + 1);
      out->SetCells(c, to, text);
    }
    from = last + 1;
  }
  return out;
}

void TGeneralFunctions::AlignTextinGrid(TCanvas* PCanvas, HDC PHandle, std::int32_t PAlignment, TRect PRect,
                                        std::string ctxt) {
  TCanvas& canvas = Need(PCanvas, "AlignTextinGrid", "canvas");
  // The handle's alignment makes the x given below the text's left edge, centre or right edge. Any
  // other value still sets the alignment but draws nothing.
  SetTextAlign(PHandle, static_cast<unsigned>(PAlignment));
  const int y = PRect.Top + 2;
  switch (PAlignment) {
    case TA_LEFT: canvas.TextRect(PRect, PRect.Left + 2, y, ctxt); break;
    case TA_CENTER: canvas.TextRect(PRect, (PRect.Left + PRect.Right) / 2, y, ctxt); break;
    case TA_RIGHT: canvas.TextRect(PRect, PRect.Right - 2, y, ctxt); break;
    default: break;
  }
}

// ---- colours ----

std::string TGeneralFunctions::SubTotalColour(std::string FStr) {
  const std::string lower = LowerCase(FStr);
  // Searched in a lower-cased copy but cut from FStr, so the colour name keeps its case. Text
  // without "[tc" gives "clMaroon".
  const int open = Pos("[tc", lower);
  if (open == 0) return "clMaroon";
  const int from = open + 3;
  const int close = Pos("tc]", lower);
  // Pos finds the first "tc]". In "[tc]" that lies inside the opening marker (position 2, before
  // from 4), giving "". For "[tcclRed tc]", from is 4 and close is 10, giving "clRed" after Trim.
  if (close < from) return "";
  return Trim(Copy(FStr, from, close - from));
}

std::string TGeneralFunctions::ColorToHtml(TColor DColor) {
  const std::int32_t rgb = ColorToRGB(DColor);
  char buf[8];
  // Eight bytes hold "#", six hex digits and the terminator; the channels are written red, green,
  // blue.
  std::snprintf(buf, sizeof buf, "#%.2X%.2X%.2X", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  return buf;
}

// ---- geometry in percent ----

void TGeneralFunctions::StoreInPercentage(XmlNode n, std::string tlhwstr, TControl* wc) {
  const TControl& c = NeedParent(wc, "StoreInPercentage");
  int px[4];
  for (int i = 0; i < 4; ++i) px[i] = StrToInt(GetNthString(tlhwstr, i + 1));
  const double h = c.Parent()->Height, w = c.Parent()->Width;
  // Checked up front because a zero divisor gives an infinite or NaN percentage, not an error.
  if (h == 0 || w == 0)
    throw EZeroDivide("StoreInPercentage: the parent of '" + c.Name + "' has no height or width");
  const double base[4] = {h, w, h, w};  // top, left, height, width
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // e.g. a left of 1 in a parent 300 wide: 1/300*100 is 0.33333, times 10000 is 3333.33, which
    // rounds to 3333 and is stored as 0.3333.
    const double percent = std::nearbyint(px[i] / base[i] * 100 * 10000) / 10000;  // 4 decimals, ties to even
    if (i > 0) text += ",";
    text += FloatToStr(percent, DotSettings());
  }
  n.setAttribute("ptlhw", text);
}

std::string TGeneralFunctions::GetTlhw(std::string tlhwstr, TControl* wc) {
  // Returns before the control is checked, so a null control is accepted with empty text.
  if (tlhwstr.empty()) return "";
  const TControl& c = NeedParent(wc, "GetTlhw");
  // Top and height convert against the parent's client height, and left and width against its
  // client width.
  const double ch = c.Parent()->ClientHeight(), cw = c.Parent()->ClientWidth();
  const double base[4] = {ch, cw, ch, cw};
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const double percent = StrToFloat(GetNthString(tlhwstr, i + 1), DotSettings());
    if (i > 0) text += ",";
    // e.g. 25 percent of a client height of 400 gives 100. A result outside the int range raises
    // through RoundPixels.
    text += IntToStr(RoundPixels(percent * base[i] / 100));
  }
  return text;
}
