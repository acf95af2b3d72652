#pragma once
// Controls of the headless model: geometry, parents and children, owners,
// captions and fonts. State only: nothing is laid out or drawn.
//
// An owner frees the controls it owns when it goes; a parent only lists its
// children (a child outliving its parent is detached, never freed by it). A
// control that goes removes itself from its owner's and its parent's lists.
#include <string>
#include <vector>

#include "Graphics.h"

class TWinControl;

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TBiDiMode : std::uint8_t { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };

class TControl : public TObject {
public:
  explicit TControl(TControl* AOwner = nullptr);
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  std::string Name;
  int Tag = 0;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  TAlign Align = alNone;
  std::string Caption;  // the control's text
  std::string Hint;
  TFont Font;
  bool ParentFont = true;
  TBiDiMode BiDiMode = bdLeftToRight;

  TControl* Owner() const { return owner_; }
  // The components this control owns, in the order they were made.
  const std::vector<TControl*>& Components() const { return owned_; }

  TWinControl* Parent() const { return parent_; }
  // Moves the control to the end of parent's children (nullptr detaches it).
  void SetParent(TWinControl* parent);

  // The size of the client area; a plain control has no frame.
  virtual int ClientWidth() const { return Width; }
  virtual int ClientHeight() const { return Height; }
  // A point of the client area in screen coordinates. The top control's Left
  // and Top are its screen position.
  TPoint ClientToScreen(const TPoint& p) const;

protected:
  // The distance from the control's outer edge to its client area.
  virtual int ClientInset() const { return 0; }
  void SetSize(int width, int height) {
    Width = width;
    Height = height;
  }

private:
  TPoint ClientOrigin() const;

  TControl* owner_ = nullptr;
  std::vector<TControl*> owned_;
  TWinControl* parent_ = nullptr;
};

// A control that can hold other controls.
class TWinControl : public TControl {
public:
  explicit TWinControl(TControl* AOwner = nullptr) : TControl(AOwner) {}
  ~TWinControl() override;

  int BorderWidth = 0;  // frame on each side, outside the client area

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  // The child at index (0-based); EInvalidOperation when out of range.
  TControl* Controls(int index) const;

  int ClientWidth() const override;
  int ClientHeight() const override;

protected:
  int ClientInset() const override { return BorderWidth; }

private:
  friend class TControl;
  std::vector<TControl*> controls_;
};

// A control drawn on its parent (no window of its own).
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TControl* AOwner = nullptr) : TControl(AOwner) {}
};

enum TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle : std::uint8_t { bsNone, bsSingle };

class TPanel : public TWinControl {
public:
  explicit TPanel(TControl* AOwner = nullptr);
  TBevelCut BevelOuter = bvRaised;
  TBevelCut BevelInner = bvNone;
  TBorderStyle BorderStyle = bsNone;
  bool Ctl3D = true;
};

class TShape : public TGraphicControl {
public:
  explicit TShape(TControl* AOwner = nullptr);
  TBrush Brush;
  TPen Pen;
};

class TSpeedButton : public TGraphicControl {
public:
  explicit TSpeedButton(TControl* AOwner = nullptr);
};

class TBitBtn : public TWinControl {
public:
  explicit TBitBtn(TControl* AOwner = nullptr);
};

class TFrame : public TWinControl {
public:
  explicit TFrame(TControl* AOwner = nullptr);
};
