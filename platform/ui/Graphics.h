#pragma once
// Colours, fonts and a canvas of the headless control model. Nothing is drawn:
// a canvas records the texts it was asked to draw, so callers and tests can
// read them back.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Exceptions.h"

// Base of the objects of the control model.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

// Misuse of a control (no parent, a bad grid size).
class EInvalidOperation : public Exception { public: using Exception::Exception; };

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};
inline TPoint Point(int x, int y) { return TPoint{x, y}; }

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TRect&) const = default;
};
inline TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }

// A colour: 0x00BBGGRR for a plain colour, 0xFF0000nn for the system colour
// number nn, and the two special values clNone and clDefault.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF, clMedGray = 0xA4A0A0,
                 clNone = 0x1FFFFFFF, clDefault = 0x20000000;

constexpr TColor SystemColor(int index) { return static_cast<TColor>(0xFF000000u | static_cast<unsigned>(index)); }
constexpr TColor clScrollBar = SystemColor(0), clBackground = SystemColor(1), clActiveCaption = SystemColor(2),
                 clInactiveCaption = SystemColor(3), clMenu = SystemColor(4), clWindow = SystemColor(5),
                 clWindowFrame = SystemColor(6), clMenuText = SystemColor(7), clWindowText = SystemColor(8),
                 clCaptionText = SystemColor(9), clActiveBorder = SystemColor(10),
                 clInactiveBorder = SystemColor(11), clAppWorkSpace = SystemColor(12),
                 clHighlight = SystemColor(13), clHighlightText = SystemColor(14), clBtnFace = SystemColor(15),
                 clBtnShadow = SystemColor(16), clGrayText = SystemColor(17), clBtnText = SystemColor(18),
                 clInactiveCaptionText = SystemColor(19), clBtnHighlight = SystemColor(20),
                 cl3DDkShadow = SystemColor(21), cl3DLight = SystemColor(22), clInfoText = SystemColor(23),
                 clInfoBk = SystemColor(24), clHotLight = SystemColor(26),
                 clGradientActiveCaption = SystemColor(27), clGradientInactiveCaption = SystemColor(28),
                 clMenuHighlight = SystemColor(29), clMenuBar = SystemColor(30);

// The name of a colour constant ("clRed"), else "$" and eight hexadecimal digits.
std::string ColorToString(TColor color);
// A colour constant name in any case ("clRed", "clred") or an integer text
// ("$FF0000", "255"); anything else raises EConvertError.
TColor StringToColor(const std::string& s);
bool IdentToColor(const std::string& ident, TColor& color);
// The plain 0x00BBGGRR value; system colours resolve to the model's fixed
// palette, other values keep their low three bytes.
std::int32_t ColorToRGB(TColor color);
inline int GetRValue(std::int32_t rgb) { return rgb & 0xFF; }
inline int GetGValue(std::int32_t rgb) { return (rgb >> 8) & 0xFF; }
inline int GetBValue(std::int32_t rgb) { return (rgb >> 16) & 0xFF; }

using TFontCharset = std::uint8_t;
constexpr TFontCharset DEFAULT_CHARSET = 1;

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A set of font styles.
class TFontStyles {
public:
  TFontStyles() = default;
  TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (TFontStyle s : styles) Include(s);
  }
  bool Contains(TFontStyle s) const { return (bits_ >> s) & 1u; }
  void Include(TFontStyle s) { bits_ = static_cast<std::uint8_t>(bits_ | (1u << s)); }
  void Exclude(TFontStyle s) { bits_ = static_cast<std::uint8_t>(bits_ & ~(1u << s)); }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TFontStyles&) const = default;

private:
  std::uint8_t bits_ = 0;
};

// A font's description; a new font is Tahoma 8, no style, clWindowText, the
// default character set.
class TFont : public TObject {
public:
  std::string Name = "Tahoma";
  int Size = 8;
  TFontStyles Style;
  TColor Color = clWindowText;
  TFontCharset Charset = DEFAULT_CHARSET;

  // Copies every property of source.
  void Assign(const TFont& source) { *this = source; }
  bool operator==(const TFont& o) const {
    return Name == o.Name && Size == o.Size && Style == o.Style && Color == o.Color && Charset == o.Charset;
  }
};

enum TBrushStyle : std::uint8_t { bsSolid, bsClear };

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
};

// A device context: only its text alignment is kept.
struct TDeviceContext {
  unsigned TextAlign = 0;
};
using HDC = TDeviceContext*;

constexpr unsigned TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6;
// Sets the text alignment of dc and returns the old one.
unsigned SetTextAlign(HDC dc, unsigned align);

// One TextRect call as the canvas received it, with the alignment of its
// device context at that moment.
struct TCanvasText {
  TRect Clip;
  int X = 0;
  int Y = 0;
  std::string Text;
  unsigned TextAlign = 0;
};

class TCanvas : public TObject {
public:
  TFont Font;
  TBrush Brush;
  TPen Pen;

  HDC Handle() { return &dc_; }
  // Records text drawn at (x, y) clipped to rect.
  void TextRect(const TRect& rect, int x, int y, const std::string& text);
  // Everything drawn since the canvas was made.
  const std::vector<TCanvasText>& Drawn() const { return drawn_; }

private:
  TDeviceContext dc_;
  std::vector<TCanvasText> drawn_;
};
