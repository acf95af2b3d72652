/*
 * Keeps owner and parent links consistent and maps client points to screen points. A control built
 * with an owner joins the owner's list. When it is destroyed, it first deletes what it owns, then
 * leaves its parent's and owner's lists. SetParent moves a control between child lists, and
 * ClientOrigin adds up Left, Top and insets along the parent chain.
 */
#include "Controls.h"

#include <algorithm>

#include "SysUtils.h"

namespace {
template <class T>
void Forget(std::vector<T*>& list, const TControl* c) {
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
}
}  // namespace

TControl::TControl(TControl* AOwner) : owner_(AOwner) {
  if (owner_) owner_->owned_.push_back(this);
}

TControl::~TControl() {
  // Each owned control removes itself from owned_ as it goes.
  while (!owned_.empty()) delete owned_.back();
  SetParent(nullptr);
  if (owner_) Forget(owner_->owned_, this);
}

void TControl::SetParent(TWinControl* parent) {
  // This check runs before anything changes, so a refused move keeps the old parent; refusing
  // every ancestor that equals this keeps the chain free of cycles, which ClientOrigin's recursion
  // needs.
  for (TWinControl* p = parent; p; p = p->Parent())
    if (p == this) throw EInvalidOperation("A control cannot be its own parent");
  if (parent_) Forget(parent_->controls_, this);
  parent_ = parent;
  if (parent_) parent_->controls_.push_back(this);
}

TPoint TControl::ClientOrigin() const {
  // Example: a top panel at Left 10 with BorderWidth 2 has its client X at 12; a shape at Left 5
  // inside it has X 17.
  TPoint origin = parent_ ? parent_->ClientOrigin() : TPoint{};
  origin.X += Left + ClientInset();
  origin.Y += Top + ClientInset();
  return origin;
}

TPoint TControl::ClientToScreen(const TPoint& p) const {
  const TPoint origin = ClientOrigin();
  return TPoint{origin.X + p.X, origin.Y + p.Y};
}

// Runs before ~TControl. SetParent(nullptr) erases the child from controls_, so the loop ends with
// every child detached but not freed.
TWinControl::~TWinControl() {
  while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount())
    throw EInvalidOperation("Control index out of bounds (" + IntToStr(index) + ")");
  return controls_[static_cast<size_t>(index)];
}

// Width 3 with BorderWidth 2 gives 0, not -1.
int TWinControl::ClientWidth() const { return std::max(0, Width - 2 * BorderWidth); }
int TWinControl::ClientHeight() const { return std::max(0, Height - 2 * BorderWidth); }

TPanel::TPanel(TControl* AOwner) : TWinControl(AOwner) { SetSize(185, 41); }
TShape::TShape(TControl* AOwner) : TGraphicControl(AOwner) { SetSize(65, 65); }
TSpeedButton::TSpeedButton(TControl* AOwner) : TGraphicControl(AOwner) { SetSize(23, 22); }
TBitBtn::TBitBtn(TControl* AOwner) : TWinControl(AOwner) { SetSize(75, 25); }
TFrame::TFrame(TControl* AOwner) : TWinControl(AOwner) { SetSize(320, 240); }
