/*
 * Keeps a string grid's cells as rows of columns, plus one width per column, and keeps both sized
 * to the current counts. Counts never fall below 1, and fixed counts are lowered so they stay
 * below them.
 */
#include "Grids.h"

#include <algorithm>

#include "SysUtils.h"

TStringGrid::TStringGrid(TControl* AOwner) : TWinControl(AOwner) {
  SetSize(320, 120);
  // Starts with rowCount_ rows of colCount_ empty cells; a width of -1 stands for DefaultColWidth.
  rows_.assign(static_cast<size_t>(rowCount_), std::vector<std::string>(static_cast<size_t>(colCount_)));
  colWidths_.assign(static_cast<size_t>(colCount_), -1);
}

void TStringGrid::SetColCount(int value) {
  value = std::max(value, 1);
  colCount_ = value;
  for (auto& row : rows_) row.resize(static_cast<size_t>(value));
  colWidths_.resize(static_cast<size_t>(value), -1);
  // Example: with five columns and one fixed, SetColCount(1) leaves no fixed column.
  if (fixedCols_ >= value) fixedCols_ = value - 1;
}

void TStringGrid::SetRowCount(int value) {
  value = std::max(value, 1);
  rowCount_ = value;
  // New rows take the current colCount_, so every row keeps the column count.
  rows_.resize(static_cast<size_t>(value), std::vector<std::string>(static_cast<size_t>(colCount_)));
  if (fixedRows_ >= value) fixedRows_ = value - 1;
}

void TStringGrid::SetFixedCols(int value) {
  if (value < 0 || value >= colCount_) throw EInvalidOperation("Fixed column count must be less than column count");
  fixedCols_ = value;
}

void TStringGrid::SetFixedRows(int value) {
  if (value < 0 || value >= rowCount_) throw EInvalidOperation("Fixed row count must be less than row count");
  fixedRows_ = value;
}

void TStringGrid::CheckCell(int c, int r) const {
  if (c < 0 || c >= colCount_ || r < 0 || r >= rowCount_)
    throw EInvalidOperation("Grid index out of range (" + IntToStr(c) + ", " + IntToStr(r) + ")");
}

const std::string& TStringGrid::Cells(int c, int r) const {
  CheckCell(c, r);
  // The reference points into rows_, so a later SetRowCount or SetColCount may invalidate it.
  return rows_[static_cast<size_t>(r)][static_cast<size_t>(c)];
}

void TStringGrid::SetCells(int c, int r, const std::string& text) {
  CheckCell(c, r);
  rows_[static_cast<size_t>(r)][static_cast<size_t>(c)] = text;
}

int TStringGrid::ColWidths(int c) const {
  // Row 0 always exists because RowCount is at least 1, so this checks only c.
  CheckCell(c, 0);
  const int w = colWidths_[static_cast<size_t>(c)];
  return w < 0 ? DefaultColWidth : w;
}

void TStringGrid::SetColWidths(int c, int width) {
  CheckCell(c, 0);
  // Negative widths become 0, so a stored width never goes back to the default.
  colWidths_[static_cast<size_t>(c)] = std::max(width, 0);
}
