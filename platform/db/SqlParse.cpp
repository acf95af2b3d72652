#include "SqlParse.h"

#include <optional>
#include <unordered_map>

namespace {

bool isNameStart(unsigned char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Position after a quoted run that starts at i (the opening quote); a doubled
// quote stays inside. With backslashes on, "\x" is one escaped character.
size_t skipQuoted(std::string_view s, size_t i, char quote, bool backslashes) {
  if (!backslashes) {
    // Long literals are common (large values as text): jump from quote to quote.
    for (size_t j = s.find(quote, i + 1); j != std::string_view::npos; j = s.find(quote, j + 2)) {
      if (j + 1 >= s.size() || s[j + 1] != quote) return j + 1;
    }
    return s.size();
  }
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (backslashes && s[j] == '\\') {
      ++j;
    } else if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote) {
        ++j;
      } else {
        return j + 1;
      }
    }
  }
  return s.size();
}

// The dollar tag ("$name$" or "$$") that starts at i, or an empty view. A
// name starts with a letter, "_" or a non-ASCII byte.
std::string_view dollarTagAt(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && isNameStart(static_cast<unsigned char>(s[j]))) {
    while (j < s.size() && isNameChar(static_cast<unsigned char>(s[j]))) ++j;
  }
  if (j >= s.size() || s[j] != '$') return {};
  return s.substr(i, j - i + 1);
}

// Where each dollar tag of a text occurs, found in one pass, so that looking
// for closing tags costs no more than the text is long. Every "$" starts at
// most one tag (its name runs up to the next "$"), so a tag occurs at p
// exactly when the tag that starts at p is that tag.
class DollarTags {
public:
  explicit DollarTags(std::string_view s) {
    for (size_t p = s.find('$'); p != std::string_view::npos; p = s.find('$', p + 1)) {
      std::string_view tag = dollarTagAt(s, p);
      if (!tag.empty()) where_[tag].positions.push_back(p);
    }
  }
  // The first occurrence of tag at or after from; calls for one tag come
  // with growing from, so each list is walked once.
  size_t find(std::string_view tag, size_t from) {
    auto it = where_.find(tag);
    if (it == where_.end()) return std::string_view::npos;
    Occurrences& o = it->second;
    while (o.next < o.positions.size() && o.positions[o.next] < from) ++o.next;
    return o.next < o.positions.size() ? o.positions[o.next] : std::string_view::npos;
  }

private:
  struct Occurrences {
    std::vector<size_t> positions;
    size_t next = 0;
  };
  std::unordered_map<std::string_view, Occurrences> where_;
};

// A dollar-quoted body at i: returns the position after its closing tag, or
// i when the text at i is no opening tag or is never closed. The tag index
// is made at the first opening tag.
size_t skipDollarQuoted(std::string_view s, size_t i, std::optional<DollarTags>& tags) {
  if (i > 0 && isNameChar(static_cast<unsigned char>(s[i - 1]))) return i;
  std::string_view tag = dollarTagAt(s, i);
  if (tag.empty()) return i;
  if (!tags) tags.emplace(s);
  size_t close = tags->find(tag, i + tag.size());
  if (close == std::string_view::npos) return i;
  return close + tag.size();
}

// The position after the block comment that starts at i, or the end of the
// text. Nested, "/*" inside opens one more level.
size_t blockCommentEnd(std::string_view s, size_t i, bool nested) {
  if (!nested) {
    const size_t end = s.find("*/", i + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  int depth = 1;
  for (size_t j = i + 2; j + 1 < s.size();) {
    if (s[j] == '/' && s[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (s[j] == '*' && s[j + 1] == '/') {
      if (--depth == 0) return j + 2;
      j += 2;
    } else {
      ++j;
    }
  }
  return s.size();
}

// The length of the opening marker of a MySQL executable comment at i
// ("/*!" or "/*M!" and a version of five or six digits), or 0. Fewer digits
// are no version but the start of the body, as the server reads them.
size_t executableMarker(std::string_view s, size_t i) {
  size_t j = i + 2;
  if (j < s.size() && s[j] == 'M') ++j;
  if (j >= s.size() || s[j] != '!') return 0;
  ++j;
  size_t digits = 0;
  while (digits < 6 && j + digits < s.size() && s[j + digits] >= '0' && s[j + digits] <= '9') ++digits;
  if (digits >= 5) j += digits;
  return j - i;
}

}  // namespace

std::vector<SqlSpan> SqlSpans(std::string_view s, SqlDialect dialect) {
  const bool mysql = dialect == SqlDialect::MySql;
  bool executable = false;  // inside the body of an executable comment
  std::vector<SqlSpan> spans;
  std::optional<DollarTags> tags;
  auto add = [&spans](SqlSpanKind kind, size_t begin, size_t end) {
    if (!spans.empty() && spans.back().Kind == kind && kind == SqlSpanKind::Code) spans.back().End = end;
    else spans.push_back({kind, begin, end});
  };
  // A line comment from i: to the line break (MySQL: the line feed).
  auto lineEnd = [&](size_t i) {
    const size_t eol = mysql ? s.find('\n', i) : s.find_first_of("\r\n", i);
    return eol == std::string_view::npos ? s.size() : eol;
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const size_t begin = i;
    if (c == '\'') {
      bool escaped = !mysql && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                     (i < 2 || !isNameChar(static_cast<unsigned char>(s[i - 2])));
      i = skipQuoted(s, i, '\'', escaped);
      add(SqlSpanKind::Literal, begin, i);
    } else if (c == '"' || c == '`') {
      i = skipQuoted(s, i, c, false);
      add(SqlSpanKind::QuotedName, begin, i);
    } else if (c == '[' && dialect == SqlDialect::SqlServer) {
      i = skipQuoted(s, i, ']', false);
      add(SqlSpanKind::QuotedName, begin, i);
    } else if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-' &&
                (!mysql || i + 2 >= s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ' || s[i + 2] == 0x7f)) ||
               (c == '#' && mysql)) {
      i = lineEnd(i);
      add(SqlSpanKind::LineComment, begin, i);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t marker = mysql && !executable ? executableMarker(s, i) : 0;
      if (marker != 0) executable = true;
      i = marker != 0 ? i + marker : blockCommentEnd(s, i, dialect == SqlDialect::Postgres);
      add(SqlSpanKind::BlockComment, begin, i);
    } else if (executable && c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
      executable = false;
      i += 2;
      add(SqlSpanKind::BlockComment, begin, i);
    } else if (c == '$' && !mysql && (i = skipDollarQuoted(s, i, tags)) != begin) {
      add(SqlSpanKind::Literal, begin, i);
    } else {
      i = begin + 1;
      add(SqlSpanKind::Code, begin, i);
    }
  }
  return spans;
}

std::vector<SqlParamRef> FindSqlParams(std::string_view s) {
  std::vector<SqlParamRef> refs;
  for (const SqlSpan& span : SqlSpans(s)) {
    if (span.Kind != SqlSpanKind::Code) continue;
    size_t i = span.Begin;
    while (i < span.End) {
      if (s[i] != ':') {
        ++i;
      } else if (i + 1 < span.End && s[i + 1] == ':') {
        i += 2;
        while (i < span.End && s[i] == ':') ++i;
      } else if (i + 1 < span.End && isNameStart(static_cast<unsigned char>(s[i + 1]))) {
        size_t j = i + 1;
        while (j < span.End && isNameChar(static_cast<unsigned char>(s[j]))) ++j;
        refs.push_back({std::string(s.substr(i + 1, j - i - 1)), i, j});
        i = j;
      } else {
        ++i;
      }
    }
  }
  return refs;
}

std::string ReplaceSqlParams(std::string_view sql, const std::vector<SqlParamRef>& refs,
                             const std::function<std::string(int)>& placeholder) {
  std::string out;
  out.reserve(sql.size() + refs.size() * 2);
  size_t pos = 0;
  for (size_t k = 0; k < refs.size(); ++k) {
    out.append(sql.substr(pos, refs[k].Begin - pos));
    out += placeholder(static_cast<int>(k) + 1);
    pos = refs[k].End;
  }
  out.append(sql.substr(pos));
  return out;
}

std::string SqlIdentifier(std::string_view name) {
  auto plainStart = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  bool plain = !name.empty() && plainStart(name[0]);
  for (size_t i = 1; plain && i < name.size(); ++i)
    plain = plainStart(name[i]) || (name[i] >= '0' && name[i] <= '9') || name[i] == '$';
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

bool SqlIsPlainRead(std::string_view s, SqlDialect dialect) {
  // The words of the code, lower-cased; a ";" ends the first statement.
  std::vector<std::string> words;
  bool afterEnd = false;
  for (const SqlSpan& span : SqlSpans(s, dialect)) {
    if (span.Kind != SqlSpanKind::Code) continue;
    for (size_t i = span.Begin; i < span.End;) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == ';') {
        afterEnd = true;
        ++i;
      } else if (isNameStart(c)) {
        size_t j = i;
        std::string w;
        while (j < span.End && isNameChar(static_cast<unsigned char>(s[j]))) {
          const char ch = s[j++];
          w += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        if (afterEnd) return false;  // a second statement
        words.push_back(std::move(w));
        i = j;
      } else {
        // Digits run on with their letters (1e5, 0x1f): not words.
        if (c >= '0' && c <= '9')
          while (i < span.End && isNameChar(static_cast<unsigned char>(s[i]))) ++i;
        else ++i;
      }
    }
  }
  if (words.empty()) return false;
  auto any = [&words](std::initializer_list<const char*> of) {
    for (const std::string& w : words)
      for (const char* o : of)
        if (w == o) return true;
    return false;
  };
  const std::string& first = words.front();
  if (first == "select" || first == "show" || first == "values" || first == "table" || first == "describe" ||
      first == "desc")
    return true;
  if (first == "explain") return !any({"analyze", "analyse"});
  if (first == "with") return !any({"insert", "update", "delete", "merge"});
  return false;
}
