#pragma once
// Helpers shared by the driver backends: parameter text for numbers, and a
// compact row store for backends that copy their results.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Driver.h"

namespace db {

// Shortest text that reads back as the same double ("0.1", "1e+300", "nan", "inf").
std::string formatDouble(double d);
std::string formatFloat(float f);
std::string formatInt(int64_t i);
std::string formatUInt(uint64_t i);

// The rules by which a backend knows that its connection is gone.
// A SQLSTATE of class 08 (connection exception) or the PostgreSQL ends of a
// session: 57P01 terminated by an administrator, 57P02 crash, 57P03 shutdown.
bool lostSqlState(std::string_view state);
// MySQL / MariaDB client and server codes: 2006 server gone away, 2013 lost
// during a query, 2055 lost (extended), 1927 connection killed, 4031
// disconnected for inactivity.
bool lostMysqlCode(unsigned code);

// TCP keepalives of every session, so a peer that went away unseen is found:
// probes after this many idle seconds, at this interval, and the session ends
// after this many unanswered ones (about two minutes in all).
constexpr int kKeepaliveIdleSeconds = 60;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveCount = 6;

// MySQL / MariaDB end the session on a packet above the session's
// max_allowed_packet (maxPacket; 0: not known, nothing checked). Raises
// EDriverError (code 1153, not a lost connection) before such a statement is
// sent. The packet is counted from above: the text, a command header, the null
// map and types, each value with the longest length prefix.
void checkMysqlPacket(uint64_t maxPacket, const std::string& sql, const std::vector<Value>& params);

// "YYYY-MM-DD" / "HH:MM:SS[.f]" into buf (at least 32 bytes); returns the length.
// `fraction` is microseconds; `digits` of them are written (0: none; -1: six
// when the fraction is not zero).
size_t writeDate(char* buf, int year, int month, int day);
size_t writeTime(char* buf, bool negative, unsigned hour, unsigned minute, unsigned second, unsigned long fraction,
                 int digits);

// Cells of a result copied row by row into one buffer, with one end offset per
// cell (the top bit marks NULL). Costs the cell bytes plus 8 bytes a cell.
class CellArena {
public:
  explicit CellArena(int columns) : columns_(columns) {}
  void add(const char* data, size_t size) {
    bytes_.append(data, size);
    ends_.push_back(bytes_.size());
  }
  void add(std::string_view s) { add(s.data(), s.size()); }
  void addNull() { ends_.push_back(bytes_.size() | kNull); }
  // Room for cells holding bytes in all, when the caller knows them up front.
  void reserve(size_t bytes, size_t cells) {
    bytes_.reserve(bytes);
    ends_.reserve(cells);
  }
  // Drops the cells of a row that was not finished.
  void dropPartialRow();
  // Releases spare capacity once all rows are in.
  void shrink();

  int columns() const { return columns_; }
  int rows() const { return columns_ ? static_cast<int>(ends_.size() / columns_) : 0; }
  bool isNull(int row, int col) const { return (ends_[index(row, col)] & kNull) != 0; }
  std::string_view cell(int row, int col) const {
    size_t i = index(row, col);
    uint64_t end = ends_[i] & ~kNull;
    uint64_t begin = i ? (ends_[i - 1] & ~kNull) : 0;
    return std::string_view(bytes_.data() + begin, end - begin);
  }
  size_t memoryUsage() const { return bytes_.capacity() + ends_.capacity() * sizeof(uint64_t); }

private:
  static constexpr uint64_t kNull = uint64_t(1) << 63;
  size_t index(int row, int col) const { return static_cast<size_t>(row) * columns_ + col; }
  int columns_;
  std::string bytes_;
  std::vector<uint64_t> ends_;
};

// A Result over a CellArena; rows and cols are checked.
class ArenaResult : public Result {
public:
  ArenaResult(std::vector<Column> columns, CellArena cells) : columns_(std::move(columns)), cells_(std::move(cells)) {}
  int rowCount() const override { return cells_.rows(); }
  int columnCount() const override { return static_cast<int>(columns_.size()); }
  const Column& column(int col) const override;
  bool isNull(int row, int col) const override;
  std::string_view value(int row, int col) const override;
  bool cell(int row, int col, std::string_view& v) const override;
  size_t memoryUsage() const override;

private:
  void check(int row, int col) const;
  std::vector<Column> columns_;
  CellArena cells_;
};

// Raised for a row or column outside a result.
[[noreturn]] void throwCellOutOfRange(int row, int col);

}  // namespace db
