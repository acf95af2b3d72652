#pragma once
// A string grid of the headless model: cells, fixed rows and columns, column
// widths and the cell-drawing handler (kept, never called by the model).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Controls.h"

enum TGridDrawStateFlag : std::uint8_t { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = std::uint8_t;

using TDrawCellEvent = std::function<void(TObject* Sender, int ACol, int ARow, TRect Rect, TGridDrawState State)>;

class TStringGrid : public TWinControl {
public:
  explicit TStringGrid(TControl* AOwner = nullptr);

  TDrawCellEvent OnDrawCell;
  int DefaultColWidth = 64;

  int ColCount() const { return colCount_; }
  int RowCount() const { return rowCount_; }
  int FixedCols() const { return fixedCols_; }
  int FixedRows() const { return fixedRows_; }
  // New sizes keep the cells that remain; fewer rows or columns than fixed
  // ones lower the fixed count. A count below 1 counts as 1.
  void SetColCount(int value);
  void SetRowCount(int value);
  // EInvalidOperation unless 0 <= value < the row (column) count.
  void SetFixedCols(int value);
  void SetFixedRows(int value);

  // Cell text at column c, row r; EInvalidOperation outside the grid.
  const std::string& Cells(int c, int r) const;
  void SetCells(int c, int r, const std::string& text);

  // Width of column c (DefaultColWidth until set); EInvalidOperation outside the grid.
  int ColWidths(int c) const;
  void SetColWidths(int c, int width);

private:
  void CheckCell(int c, int r) const;

  int colCount_ = 5;
  int rowCount_ = 5;
  int fixedCols_ = 1;
  int fixedRows_ = 1;
  std::vector<std::vector<std::string>> rows_;  // rows_[r][c]
  std::vector<int> colWidths_;                  // -1: the default width
};
