// The headless control model: colour texts, owners and parents, screen
// points and grid sizes.
#include <gtest/gtest.h>

#include <utility>

#include "Controls.h"
#include "Grids.h"
#include "Graphics.h"

namespace {

// Each entry is checked both ways; a colour with no name is written as a dollar sign and eight hex
// digits.
TEST(ControlModel, ColourTextsRoundTrip) {
  const struct {
    TColor color;
    const char* text;
  } cases[] = {
      {clRed, "clRed"},
      {clNavy, "clNavy"},
      {clBtnFace, "clBtnFace"},
      {clNone, "clNone"},
      {0x00123456, "$00123456"},
      {SystemColor(40), "$FF000028"},  // a system colour without a name: all 32 bits
      {static_cast<TColor>(0x80000000u), "$80000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToString(c.color), c.text);
    EXPECT_EQ(StringToColor(c.text), c.color) << c.text;
  }
  // A decimal text is read too: 255 equals clRed here.
  EXPECT_EQ(StringToColor("255"), clRed);
  // Names match without regard to case; the text written keeps the constant's own.
  const std::pair<const char*, TColor> anyCase[] = {{"clred", clRed}, {"CLNAVY", clNavy}, {"clbtnface", clBtnFace}};
  for (const auto& [text, color] : anyCase) {
    EXPECT_EQ(StringToColor(text), color) << text;
    TColor c = 0;
    EXPECT_TRUE(IdentToColor(text, c)) << text;
    EXPECT_EQ(c, color) << text;
  }
  // The trailing space in the last bad text shows that names are not trimmed before they are
  // matched.
  for (const char* bad : {"red", "", "$1G", "clred "}) EXPECT_THROW(StringToColor(bad), EConvertError) << bad;
}

TEST(ControlModel, ColorToRGBResolvesSystemColours) {
  // Blue comes out as 0xFF0000, in the high byte; system colours resolve to fixed values, and
  // clNone resolves to white.
  EXPECT_EQ(ColorToRGB(clBlue), 0xFF0000);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
  EXPECT_EQ(ColorToRGB(clNone), 0xFFFFFF);
}

TEST(ControlModel, OwnerFreesParentDetaches) {
  auto* owner = new TPanel;
  auto* owned = new TShape(owner);
  TPanel host;
  owned->SetParent(&host);
  {
    // The child is declared after its parent, so it is destroyed first and takes itself off the
    // parent's list.
    TPanel parent;
    TShape child;
    child.SetParent(&parent);
    EXPECT_EQ(parent.ControlCount(), 1);
  }
  EXPECT_EQ(host.ControlCount(), 1);
  delete owner;  // frees the shape, which leaves its parent
  EXPECT_EQ(host.ControlCount(), 0);

  // Here the parent dies first, and the surviving child must then report no parent.
  TPanel outlives;
  {
    TPanel parent;
    outlives.SetParent(&parent);
  }
  EXPECT_EQ(outlives.Parent(), nullptr);
  EXPECT_THROW(host.SetParent(&host), EInvalidOperation);
}

TEST(ControlModel, ClientToScreenAddsParentsAndBorders) {
  TFrame top;
  top.Left = 100;
  top.Top = 50;
  top.BorderWidth = 4;
  TPanel inner;
  inner.SetParent(&top);
  inner.Left = 10;
  inner.Top = 20;
  inner.BorderWidth = 1;
  TSpeedButton b;
  b.SetParent(&inner);
  b.Left = 3;
  // Worked sum: top's client area starts at (104, 54); inner adds 10, 20 and its own border of 1,
  // giving (115, 75).
  EXPECT_EQ(inner.ClientToScreen(Point(0, 0)), Point(115, 75));
  // b sits at (3, 0) in that client area, so (1, 1) maps to (119, 76).
  EXPECT_EQ(b.ClientToScreen(Point(1, 1)), Point(119, 76));
  inner.Width = 100;
  inner.Height = 1;
  // One border is lost on each side: 100 - 2 = 98 wide, and 1 - 2 is held at 0 high.
  EXPECT_EQ(inner.ClientWidth(), 98);
  EXPECT_EQ(inner.ClientHeight(), 0);
}

TEST(ControlModel, GridSizesKeepCells) {
  TStringGrid g;
  g.SetCells(4, 4, "corner");
  g.SetCells(1, 1, "kept");
  g.SetColWidths(1, 30);
  // Shrinking drops the cell at (4, 4) but keeps (1, 1) and column 1's width; regrowing gives that
  // cell back empty.
  g.SetColCount(3);
  g.SetRowCount(2);
  EXPECT_EQ(g.Cells(1, 1), "kept");
  EXPECT_EQ(g.ColWidths(1), 30);
  EXPECT_EQ(g.ColWidths(2), 64);
  g.SetColCount(5);
  g.SetRowCount(5);
  EXPECT_EQ(g.Cells(4, 4), "");
  EXPECT_THROW(g.Cells(5, 0), EInvalidOperation);
  // Fixed rows must be fewer than the 5 rows, and shrinking to one row lowers them to 0.
  EXPECT_THROW(g.SetFixedRows(5), EInvalidOperation);
  g.SetRowCount(1);
  EXPECT_EQ(g.FixedRows(), 0);
}

}  // namespace
