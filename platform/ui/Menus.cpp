/*
 * Builds menu item trees: each item owns its sub-items in insertion order, and Add returns a raw
 * pointer that stays valid while the parent item lives.
 */
#include "Menus.h"

#include "SysUtils.h"

TMenuItem* TMenuItem::Add(std::unique_ptr<TMenuItem> item) {
  if (!item) throw EInvalidOperation("Menu item is nil");
  items_.push_back(std::move(item));
  return items_.back().get();
}

TMenuItem* TMenuItem::Add(const std::string& caption) {
  auto item = std::make_unique<TMenuItem>();
  item->Caption = caption;
  return Add(std::move(item));
}

TMenuItem* TMenuItem::Items(int index) const {
  if (index < 0 || index >= Count()) throw EInvalidOperation("Menu index out of range (" + IntToStr(index) + ")");
  return items_[static_cast<size_t>(index)].get();
}
