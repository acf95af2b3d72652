/*
 * Shared backend helpers: tests that tell a lost connection from its SQLSTATE or MySQL code, an
 * upper-bound size check for a MySQL statement packet, number text, date and time text, and a row
 * store with the Result that reads it. A backend appends each row's cells to a CellArena, drops a
 * row left unfinished, shrinks the arena and wraps it in an ArenaResult, whose accessors check
 * bounds before reading a cell.
 */
#include "DriverUtil.h"

#include <charconv>
#include <cstdio>

namespace db {

bool lostSqlState(std::string_view state) {
  // Class 08 is matched on the first two characters only, so "08006" and "08001" both count, while
  // the 57P states must match whole.
  return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03";
}

bool lostMysqlCode(unsigned code) {
  switch (code) {
    case 2006: case 2013: case 2055: case 1927: case 4031: return true;
    default: return false;
  }
}

void checkMysqlPacket(uint64_t maxPacket, const std::string& sql, const std::vector<Value>& params) {
  if (maxPacket == 0) return;
  // Worked count: a 100-byte statement with one 50-byte text and one integer needs 100 + 11 + 4 +
  // 1 = 116, then 59 and 16 more, 191 bytes in all.
  uint64_t needed = sql.size() + 11 + 2 * params.size() + (params.size() + 7) / 8;
  for (const Value& v : params)
    needed += v.kind == Value::Kind::Text || v.kind == Value::Kind::Bytes ? 9 + v.data().size() : 16;
  if (needed > maxPacket)
    throw EDriverError("The statement needs a packet of " + std::to_string(needed) +
                           " bytes, more than the server's max_allowed_packet of " + std::to_string(maxPacket) +
                           " bytes; it was not sent",
                       "HY000", 1153);
}

namespace {

template <typename T>
std::string toChars(T v) {
  char buf[64];
  // to_chars writes the shortest text that reads back as the same value, and 64 bytes hold the
  // longest such text of these types.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string formatDouble(double d) { return toChars(d); }
std::string formatFloat(float f) { return toChars(f); }
std::string formatInt(int64_t i) { return toChars(i); }
std::string formatUInt(uint64_t i) { return toChars(i); }

size_t writeDate(char* buf, int year, int month, int day) {
  return static_cast<size_t>(std::snprintf(buf, 32, "%04d-%02d-%02d", year, month, day));
}

size_t writeTime(char* buf, bool negative, unsigned hour, unsigned minute, unsigned second, unsigned long fraction,
                 int digits) {
  int n = std::snprintf(buf, 32, "%s%02u:%02u:%02u", negative ? "-" : "", hour % 100000, minute % 100, second % 100);
  // With digits -1, a fraction of 250000 writes ".250000" and a zero fraction writes nothing; with
  // digits 3 it writes ".250".
  if (digits < 0) digits = fraction ? 6 : 0;
  if (digits > 0) {
    char frac[16];
    // Zero padding keeps the leading digits: a fraction of 5 gives "000005", so three digits show
    // ".000".
    std::snprintf(frac, sizeof frac, "%06lu", fraction % 1000000);
    n += std::snprintf(buf + n, 32 - n, ".%.*s", digits > 6 ? 6 : digits, frac);
  }
  return static_cast<size_t>(n);
}

void CellArena::dropPartialRow() {
  if (columns_ == 0) return;
  // Rounds the cell count down to whole rows (3 columns and 7 cells keep 6), then cuts the byte
  // buffer at the last kept cell's end, with its NULL bit masked off.
  ends_.resize(ends_.size() / columns_ * columns_);
  bytes_.resize(ends_.empty() ? 0 : (ends_.back() & ~kNull));
}

void CellArena::shrink() {
  bytes_.shrink_to_fit();
  ends_.shrink_to_fit();
}

void throwCellOutOfRange(int row, int col) {
  throw EDriverError("Cell out of range (row " + std::to_string(row) + ", column " + std::to_string(col) + ")");
}

void ArenaResult::check(int row, int col) const {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) throwCellOutOfRange(row, col);
}

const Column& ArenaResult::column(int col) const {
  if (col < 0 || col >= columnCount()) throwCellOutOfRange(0, col);
  return columns_[col];
}

bool ArenaResult::isNull(int row, int col) const {
  check(row, col);
  return cells_.isNull(row, col);
}

std::string_view ArenaResult::value(int row, int col) const {
  check(row, col);
  return cells_.cell(row, col);
}

bool ArenaResult::cell(int row, int col, std::string_view& v) const {
  check(row, col);
  if (cells_.isNull(row, col)) return false;
  v = cells_.cell(row, col);
  return true;
}

size_t ArenaResult::memoryUsage() const {
  // Capacities rather than sizes are counted, so spare room the vectors and strings still hold is
  // included.
  size_t n = sizeof(*this) + cells_.memoryUsage() + columns_.capacity() * sizeof(Column);
  for (const Column& c : columns_) n += c.name.capacity();
  return n;
}

}  // namespace db
