#pragma once
// Popup menus of the headless model: items in a tree, and the screen point
// where the menu was last shown.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics.h"

class TMenuItem : public TObject {
public:
  std::string Caption;

  // Appends a sub-item that this item owns; returns it.
  TMenuItem* Add(std::unique_ptr<TMenuItem> item);
  TMenuItem* Add(const std::string& caption);
  int Count() const { return static_cast<int>(items_.size()); }
  // The sub-item at index (0-based); EInvalidOperation when out of range.
  TMenuItem* Items(int index) const;

private:
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

class TPopupMenu : public TObject {
public:
  // The top-level items.
  TMenuItem Items;

  // Shows the menu at the screen point (x, y): the point is recorded.
  void Popup(int x, int y) { popupPoint_ = Point(x, y); }
  // Where the menu was last shown; empty while it has never been shown.
  std::optional<TPoint> PopupPoint() const { return popupPoint_; }

private:
  std::optional<TPoint> popupPoint_;
};
