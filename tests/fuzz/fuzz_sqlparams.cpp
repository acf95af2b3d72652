// The ":name" parameter scanner: every occurrence it reports is a colon and a
// name at the place it says, in text order, and rewriting them replaces
// exactly those spans. The spans of the text, in each dialect, follow each
// other without a gap and cover it, and the plain-read test takes any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SqlParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  const std::vector<SqlParamRef> refs = FindSqlParams(sql);
  size_t last = 0, cut = 0;
  for (const SqlParamRef& r : refs) {
    if (r.Begin < last || r.End <= r.Begin + 1 || r.End > sql.size() || sql[r.Begin] != ':') std::abort();
    if (sql.substr(r.Begin + 1, r.End - r.Begin - 1) != r.Name) std::abort();
    // A name runs as far as it can, and a second colon is a cast, not a parameter.
    if (r.Begin > 0 && sql[r.Begin - 1] == ':') std::abort();
    if (r.End < sql.size()) {
      const unsigned char next = static_cast<unsigned char>(sql[r.End]);
      if (next == '_' || next >= 0x80 || (next | 0x20) - 'a' < 26u || next - '0' < 10u) std::abort();
    }
    last = r.End;
    cut += r.End - r.Begin;
  }
  for (SqlDialect dialect : {SqlDialect::Standard, SqlDialect::Postgres, SqlDialect::SqlServer, SqlDialect::MySql}) {
    // The read test of the same text never fails, whatever it holds.
    (void)SqlIsPlainRead(sql, dialect);
    size_t end = 0;
    SqlSpanKind previous = SqlSpanKind::Literal;
    for (const SqlSpan& sp : SqlSpans(sql, dialect)) {
      if (sp.Begin != end || sp.End <= sp.Begin) std::abort();
      if (end > 0 && sp.Kind == SqlSpanKind::Code && previous == SqlSpanKind::Code) std::abort();
      previous = sp.Kind;
      end = sp.End;
    }
    if (end != sql.size()) std::abort();
  }
  const std::string out = ReplaceSqlParams(sql, refs, [](int) { return std::string("?"); });
  if (out.size() != sql.size() - cut + refs.size()) std::abort();
  return 0;
}
