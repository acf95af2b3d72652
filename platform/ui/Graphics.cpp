/*
 * Converts colours between their constant names, text and plain RGB values, and records canvas
 * text. Names are found by a linear scan of one table in both directions, so adding an entry there
 * is enough for every conversion. System colours, whose top bit is set, become RGB through a fixed
 * palette indexed by their low byte.
 */
#include "Graphics.h"

#include <array>
#include <utility>

#include "SysUtils.h"

namespace {

struct ColorName {
  TColor Color;
  const char* Name;
};

// Each colour value appears here once, so the first match in ColorToString is the only match.
constexpr ColorName kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clNone, "clNone"},
    {clDefault, "clDefault"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"},
    {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clHotLight, "clHotLight"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuBar, "clMenuBar"},
};

// Puts red in the low byte, giving the 0x00BBGGRR layout of TColor: RGB(1, 2, 3) is 0x030201.
constexpr std::int32_t RGB(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// The palette behind the system colours (a light desktop theme), by number.
constexpr std::array<std::int32_t, 31> kSystemPalette = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
    RGB(240, 240, 240),
};

}  // namespace

std::string ColorToString(TColor color) {
  for (const ColorName& c : kColorNames)
    if (c.Color == color) return c.Name;
  // The colour's own 32 bits, so a system colour gives "$FF0000nn".
  return "$" + IntToHex(static_cast<std::uint32_t>(color), 8);
}

// The match ignores case through SameText; with no match, color is left untouched and false is
// returned.
bool IdentToColor(const std::string& ident, TColor& color) {
  for (const ColorName& c : kColorNames)
    if (SameText(ident, c.Name)) {
      color = c.Color;
      return true;
    }
  return false;
}

TColor StringToColor(const std::string& s) {
  TColor color = 0;
  if (IdentToColor(s, color)) return color;
  // Names win over numbers; any other text is handed to StrToInt, so its rules and errors apply.
  return StrToInt(s);
}

std::int32_t ColorToRGB(TColor color) {
  // Negative means the top bit is set, the 0xFF0000nn form of a system colour; clNone and
  // clDefault are positive and take the other branch.
  if (color < 0) {
    // Only the low byte indexes the palette: clHighlight, 0xFF00000D, reads entry 13, and a number
    // past 30 yields 0.
    const auto index = static_cast<std::size_t>(color & 0xFF);
    return index < kSystemPalette.size() ? kSystemPalette[index] : 0;
  }
  // Drops the top byte: clNone, 0x1FFFFFFF, gives 0xFFFFFF, and clDefault, 0x20000000, gives 0.
  return color & 0xFFFFFF;
}

unsigned SetTextAlign(HDC dc, unsigned align) {
  // A null handle raises rather than being ignored.
  if (!dc) throw EInvalidOperation("SetTextAlign: no device context");
  // std::exchange stores align and returns the previous value in one step.
  return std::exchange(dc->TextAlign, align);
}

void TCanvas::TextRect(const TRect& rect, int x, int y, const std::string& text) {
  // The alignment is copied now, so a later SetTextAlign on Handle() leaves entries already
  // recorded unchanged.
  drawn_.push_back(TCanvasText{rect, x, y, text, dc_.TextAlign});
}
