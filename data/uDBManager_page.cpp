// Queries rewritten for one page of their rows or for their row count in the
// form of each database kind, and database errors turned into the messages
// stored for the constraints they name. SQL text is read with its literals,
// quoted names and comments skipped whole and with its bracket depth, so that
// a word inside them or inside a subquery is never taken for the query's own.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientDataSet.h"
#include "SqlParse.h"
#include "SysUtils.h"
#include "uDBManager.h"
#include "uXDS.h"

namespace {

constexpr size_t npos = std::string::npos;
constexpr char kMasked = '\x01';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || u == '_' || u == '$' || u == '#' || u == '@' || (u >= '0' && u <= '9') ||
         (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Text as a keyword search reads it (SQL Server's unless told): the code in
// lower case with every character of a literal, quoted name or comment
// masked, and the bracket depth of each character (a bracket itself counts
// as outside).
class SqlScan {
public:
  explicit SqlScan(const std::string& s, SqlDialect dialect = SqlDialect::SqlServer)
      : code_(s.size(), kMasked), depth_(s.size(), 0) {
    int d = 0;
    for (const SqlSpan& sp : SqlSpans(s, dialect)) {
      for (size_t i = sp.Begin; i < sp.End; ++i) {
        if (sp.Kind == SqlSpanKind::Code) {
          const char c = s[i];
          if (c == ')') --d;
          code_[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
          depth_[i] = d;
          if (c == '(') ++d;
        } else {
          depth_[i] = d;
        }
      }
    }
  }

  size_t size() const { return code_.size(); }
  char code(size_t i) const { return code_[i]; }
  int depth(size_t i) const { return i < depth_.size() ? depth_[i] : 0; }
  bool holds(std::string_view w) const { return code_.find(w) != npos; }

  // The word w (lower case) stands at p, not as a part of a longer name.
  bool wordAt(size_t p, std::string_view w) const {
    return code_.compare(p, w.size(), w) == 0 && (p == 0 || !IsWordChar(code_[p - 1])) &&
           (p + w.size() >= code_.size() || !IsWordChar(code_[p + w.size()]));
  }
  // The words ws stand one after another from p on, with blanks between.
  bool wordsAt(size_t p, std::initializer_list<std::string_view> ws) const {
    for (std::string_view w : ws) {
      p = skipBlanks(p);
      if (!wordAt(p, w)) return false;
      p += w.size();
    }
    return true;
  }
  // The first p from from on where w stands, at any depth.
  size_t find(std::string_view w, size_t from) const {
    for (size_t p = code_.find(w, from); p != npos; p = code_.find(w, p + 1))
      if (wordAt(p, w)) return p;
    return npos;
  }
  // The first p in [from, to) where w stands at depth d.
  size_t find(std::string_view w, size_t from, size_t to, int d) const {
    for (size_t p = code_.find(w, from); p != npos && p < to; p = code_.find(w, p + 1))
      if (depth_[p] == d && wordAt(p, w)) return p;
    return npos;
  }
  // The last ORDER BY in [from, to) at depth d: where it begins and where
  // its list begins.
  bool lastOrderBy(size_t from, size_t to, int d, size_t& at, size_t& list) const {
    bool found = false;
    for (size_t p = find("order", from, to, d); p != npos; p = find("order", p + 5, to, d)) {
      size_t q = p + 5;
      while (q < to && IsBlank(code_[q])) ++q;
      if (q < to && wordAt(q, "by")) {
        at = p;
        list = q + 2;
        found = true;
      }
    }
    return found;
  }
  // The end of the brackets that hold p: the first position from p on that
  // lies outside them, or the end of the text.
  size_t bracketEnd(size_t p) const {
    const int d = depth(p);
    while (p < code_.size() && depth_[p] >= d) ++p;
    return p;
  }
  // The first position from p on that is no blank.
  size_t skipBlanks(size_t p) const {
    while (p < code_.size() && IsBlank(code_[p])) ++p;
    return p;
  }

private:
  std::string code_;
  std::vector<int> depth_;
};

// SQL Server text on one line: each run of blanks and line breaks in the
// code becomes one blank and so does each comment (a line comment would
// otherwise swallow what follows it); literals and quoted names stay as they
// are. No blank at either end.
std::string OneLine(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  bool blank = false;
  auto put = [&](char c) {
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  };
  for (const SqlSpan& sp : SqlSpans(sql, SqlDialect::SqlServer)) {
    if (sp.Kind == SqlSpanKind::LineComment || sp.Kind == SqlSpanKind::BlockComment) {
      blank = true;
    } else if (sp.Kind != SqlSpanKind::Code) {
      for (size_t i = sp.Begin; i < sp.End; ++i) put(sql[i]);
    } else {
      for (size_t i = sp.Begin; i < sp.End; ++i) {
        if (IsBlank(sql[i])) blank = true;
        else put(sql[i]);
      }
    }
  }
  return out;
}

// The query with a line break after it when it ends inside a line comment,
// so that what is appended to it is not commented out.
std::string Closed(const std::string& sql, SqlDialect dialect) {
  const std::vector<SqlSpan> spans = SqlSpans(sql, dialect);
  return !spans.empty() && spans.back().Kind == SqlSpanKind::LineComment ? sql + "\n" : sql;
}

// The query less a trailing ";" and the blanks and comments after it (each
// of them, when it ends in several), since nothing can follow it.
std::string WithoutTerminator(const std::string& sql, SqlDialect dialect) {
  const std::vector<SqlSpan> spans = SqlSpans(sql, dialect);
  size_t end = sql.size();
  for (auto sp = spans.rbegin(); sp != spans.rend(); ++sp) {
    if (sp->Kind == SqlSpanKind::LineComment || sp->Kind == SqlSpanKind::BlockComment) continue;
    if (sp->Kind != SqlSpanKind::Code) break;
    size_t i = sp->End;
    for (; i > sp->Begin && (sql[i - 1] == ';' || IsBlank(sql[i - 1])); --i)
      if (sql[i - 1] == ';') end = i - 1;
    if (i > sp->Begin) break;
  }
  return sql.substr(0, end);
}

// A query of the MySQL family or PostgreSQL as its page form extends it:
// the text up to a trailing locking clause (FOR UPDATE and the like, which
// the MySQL family reads only after LIMIT), that clause, and whether the
// query limits its own rows. A locking clause before the query's own LIMIT
// (PostgreSQL reads both orders) is not trailing. Nor is one of the MySQL
// family when the query limits its own rows: it stays inside the derived
// table of the page, since there it locks the rows of the query's tables and
// outside it would lock none.
struct LimitedQuery {
  std::string head;  // no blanks at its end, a trailing line comment closed
  std::string lock;  // empty, or the locking clause to the end of the text
  bool ownLimit = false;
};

// Whether the query limits its own rows: by a LIMIT, OFFSET or FETCH of its
// top level, or, when it begins with a query in brackets that no set
// operation combines with another, by one of that query, and so on inward.
// One pass over the text, however deep the brackets.
bool LimitsOwnRows(const SqlScan& sc) {
  // The brackets the query begins with, each the first thing inside the
  // one before it, and where each closes.
  std::vector<size_t> opens;
  size_t p = 0;
  for (;;) {
    while (p < sc.size() && (IsBlank(sc.code(p)) || sc.code(p) == kMasked)) ++p;
    if (p >= sc.size() || sc.code(p) != '(') break;
    opens.push_back(p++);
  }
  const size_t levels = opens.size() + 1;
  std::vector<size_t> closes(opens.size(), sc.size());
  for (size_t inner = opens.size(); p < sc.size() && inner > 0; ++p)
    if (sc.code(p) == ')' && sc.depth(p) == static_cast<int>(inner - 1)) closes[--inner] = p;
  // What each level holds at its own depth.
  std::vector<char> limited(levels, 0), combined(levels, 0);
  auto mark = [&](std::initializer_list<std::string_view> words, std::vector<char>& at) {
    for (std::string_view w : words) {
      for (size_t q = sc.find(w, 0); q != npos; q = sc.find(w, q + 1)) {
        const auto level = static_cast<size_t>(sc.depth(q));
        if (level < levels && (level == 0 || (q > opens[level - 1] && q < closes[level - 1]))) at[level] = 1;
      }
    }
  };
  mark({"limit", "offset", "fetch"}, limited);
  mark({"union", "intersect", "except"}, combined);
  for (size_t level = 0; level < levels; ++level) {
    if (limited[level]) return true;
    if (combined[level]) return false;
  }
  return false;
}

// Where a trailing locking clause of the MySQL family that starts at p is
// cut off. Inside an executable comment the clause is code. When it opens
// the comment's body, the cut is before the comment, so that the page clause
// stays outside a body that the server may skip (one with a version). After
// other code of a versioned body it cannot be parted from that code: an
// error. In a body without a version, which the server always runs, the cut
// is at p.
size_t MySqlLockStart(const std::string& sql, size_t p) {
  std::optional<SqlSpan> open;
  for (const SqlSpan& sp : SqlSpans(sql, SqlDialect::MySql)) {
    if (sp.Begin > p) break;
    if (sp.Kind != SqlSpanKind::BlockComment) continue;
    const std::string_view text(sql.data() + sp.Begin, sp.End - sp.Begin);
    if (!open && (text.starts_with("/*!") || text.starts_with("/*M!"))) open = sp;
    else if (open && text == "*/") open.reset();
  }
  if (!open) return p;
  if (sql.find_first_not_of(" \t\r\n\v\f", open->End) >= p) return open->Begin;
  const bool versioned = open->End - open->Begin > (sql[open->Begin + 2] == 'M' ? 4u : 3u);
  if (versioned)
    throw Exception("The locking clause of the query lies inside a versioned executable comment, after other code "
                    "of it: begin the comment with it, or write it outside the comment");
  return p;
}

LimitedQuery ReadLimitedQuery(const std::string& sql, SqlDialect dialect) {
  const SqlScan sc(sql, dialect);
  size_t lock = sc.size();
  for (size_t p = sc.find("for", 0, lock, 0); p != npos; p = sc.find("for", p + 3, lock, 0)) {
    if (sc.wordsAt(p, {"for", "update"}) || sc.wordsAt(p, {"for", "share"}) ||
        sc.wordsAt(p, {"for", "no", "key", "update"}) || sc.wordsAt(p, {"for", "key", "share"}))
      lock = p;
  }
  for (size_t p = sc.find("lock", 0, lock, 0); p != npos; p = sc.find("lock", p + 4, lock, 0)) {
    if (sc.wordsAt(p, {"lock", "in", "share", "mode"})) lock = p;
  }
  size_t limit = npos;
  for (std::string_view w : {"limit", "offset", "fetch"}) limit = std::min(limit, sc.find(w, 0, sc.size(), 0));
  if (limit != npos && limit > lock) lock = sc.size();
  LimitedQuery q;
  q.ownLimit = LimitsOwnRows(sc);
  if (dialect == SqlDialect::MySql && lock < sc.size()) lock = q.ownLimit ? sc.size() : MySqlLockStart(sql, lock);
  size_t end = lock;
  while (end > 0 && IsBlank(sc.code(end - 1))) --end;
  q.head = Closed(sql.substr(0, end), dialect);
  q.lock = sql.substr(lock);
  return q;
}

// The items of a list between its commas at depth 0, trimmed; the list stops
// at its first empty item.
std::vector<std::string> SplitItems(const std::string& list) {
  const SqlScan sc(list);
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && !(sc.code(i) == ',' && sc.depth(i) == 0)) continue;
    std::string item = Trim(list.substr(start, i - start));
    if (item.empty()) break;
    items.push_back(std::move(item));
    start = i + 1;
  }
  return items;
}

// The first blank of a text in its code at depth 0.
size_t FirstBlank(const std::string& s) {
  const SqlScan sc(s);
  for (size_t i = 0; i < s.size(); ++i)
    if (IsBlank(sc.code(i)) && sc.depth(i) == 0) return i;
  return npos;
}

// An ORDER BY item: the expression and what follows it (its direction).
struct OrderItem {
  std::string column;
  std::string direction;
};

OrderItem SplitOrderItem(const std::string& item) {
  const size_t b = FirstBlank(item);
  if (b == npos) return {item, ""};
  return {Trim(item.substr(0, b)), Trim(item.substr(b + 1))};
}

// The name under which a query's result shows a column: a dotted name less
// its qualifiers ("t.*" gives "*"); an expression as it stands.
std::string ResultName(const std::string& col) {
  const SqlScan sc(col);
  size_t dot = npos;
  for (size_t i = 0; i < col.size(); ++i) {
    if (sc.code(i) == '(') return col;
    if (sc.code(i) == '.') dot = i;
  }
  return dot == npos ? col : col.substr(dot + 1);
}

// The name of a select-list item: the part after its first blank, and after
// the next one too when there is one ("t.price as cost" gives "cost"), less
// its qualifiers.
std::string SelectItemName(std::string item) {
  for (int k = 0; k < 2; ++k) {
    const size_t b = FirstBlank(item);
    if (b == npos) break;
    item = Trim(item.substr(b + 1));
  }
  return ResultName(item);
}

// A column given by its name (qualified or quoted), not an expression.
bool IsColumnName(const std::string& col) {
  for (const SqlSpan& sp : SqlSpans(col, SqlDialect::SqlServer)) {
    if (sp.Kind == SqlSpanKind::QuotedName) continue;
    if (sp.Kind != SqlSpanKind::Code) return false;
    for (size_t i = sp.Begin; i < sp.End; ++i)
      if (!IsWordChar(col[i]) && col[i] != '.') return false;
  }
  return true;
}

// A name as compared with another: lower case, without its quotes.
std::string BareName(const std::string& name) {
  std::string n = LowerCase(name);
  if (n.size() >= 2 && ((n.front() == '[' && n.back() == ']') || (n.front() == '"' && n.back() == '"')))
    n = n.substr(1, n.size() - 2);
  return n;
}

// Where the select list of a query lies: after its first "select" at depth 0
// up to the "from" of the same level, or the end of its brackets. A query
// searched through ":zlm_searchval1" comes wrapped: its list begins at the
// 22nd character, inside the wrapper's brackets.
struct SelectList {
  size_t begin = 0;
  size_t end = 0;
};

SelectList FindSelectList(const SqlScan& sc) {
  SelectList sel;
  if (sc.holds(":zlm_searchval1")) {
    sel.begin = std::min<size_t>(21, sc.size());
  } else {
    const size_t p = sc.find("select", 0, sc.size(), 0);
    sel.begin = p == npos ? 0 : p + 6;
  }
  const size_t limit = sc.bracketEnd(sel.begin);
  const size_t from = sc.find("from", sel.begin, limit, sc.depth(sel.begin));
  sel.end = from == npos ? limit : from;
  return sel;
}

std::string JoinOrderItems(const std::vector<OrderItem>& items, bool resultNames) {
  std::string out;
  for (const OrderItem& o : items) {
    if (!out.empty()) out += ',';
    out += resultNames ? ResultName(o.column) : o.column;
    if (!o.direction.empty()) out += " " + o.direction;
  }
  return out;
}

// A positional ORDER BY item: digits only.
bool IsPosition(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == npos; }

// The byte offset n characters after offset p, or the end.
size_t CharsAfter(const std::string& s, size_t p, int n) {
  for (; n > 0 && p < s.size(); --n) {
    ++p;
    while (p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) ++p;
  }
  return p;
}

// s less its last n characters.
std::string DropLastChars(const std::string& s, int n) {
  size_t p = s.size();
  for (; n > 0 && p > 0; --n) {
    --p;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  }
  return s.substr(0, p);
}

// The trimmed text that begins n characters after the first one of the word
// at p.
std::string AfterWord(const std::string& msg, size_t p, int n) { return Trim(msg.substr(CharsAfter(msg, p, n))); }

// The text before its first quote; empty without one.
std::string BeforeQuote(const std::string& t) {
  const size_t q = t.find_first_of("'\"");
  return q == npos ? "" : Trim(t.substr(0, q));
}

// The name after the word "index" at p: its first character (a quote)
// dropped, up to the first blank, or without one all less the last
// character.
std::string IndexName(const std::string& msg, size_t p) {
  std::string t = AfterWord(msg, p, 6);
  t = t.substr(CharsAfter(t, 0, 1));
  const size_t b = t.find(' ');
  return Trim(b == npos ? DropLastChars(t, 1) : t.substr(0, b));
}

// The constraint an Oracle message names: "... constraint (OWNER.NAME)
// violated" or the index after "index".
std::string OracleConstraintName(const std::string& msg) {
  const size_t p = msg.find("constraint");
  if (p == npos) {
    const size_t i = msg.find("index");
    return i == npos ? "" : IndexName(msg, i);
  }
  std::string t = AfterWord(msg, p, 12);
  const size_t v = t.find("violated");
  if (v == npos) return "";
  t = Trim(DropLastChars(t.substr(0, v), 2));
  const size_t dot = t.find('.');
  return dot == npos ? "" : Trim(t.substr(dot + 1));
}

// The constraint an SQL Server message names between quotes after
// "constraint", or the index after "index"; the name ends at its first quote.
std::string MsSqlConstraintName(const std::string& msg) {
  const size_t p = msg.find("constraint");
  if (p != npos) return BeforeQuote(AfterWord(msg, p, 12));
  const size_t i = msg.find("index");
  if (i == npos) return "";
  const std::string t = AfterWord(msg, i, 6);
  return BeforeQuote(t.substr(CharsAfter(t, 0, 1)));
}

// The constraint a MySQL message names between back-quotes after
// "CONSTRAINT", or the index after "INDEX".
std::string MySqlConstraintName(const std::string& msg) {
  const size_t p = msg.find("CONSTRAINT");
  if (p == npos) {
    const size_t i = msg.find("INDEX");
    return i == npos ? "" : IndexName(msg, i);
  }
  const std::string t = AfterWord(msg, p, 12);
  const size_t b = t.find(' ');
  return b == npos ? "" : Trim(DropLastChars(t.substr(0, b), 1));
}

}  // namespace

std::string TDBManager::ChangeSqlForPagination(std::string orgSql, bool findCount) {
  if (gf->pagination_pageno == 0) return orgSql;
  if (gf->pagination_pageno == -1) gf->pagination_pageno = 1;
  if (!Connection)
    throw Exception("Database connection not established. Please varify connection parameters and DB connectivity");
  const std::string kind = LowerCase(Connection->DbType);
  const int64_t page = gf->pagination_pageno;
  const int64_t size = gf->pagination_pagesize;
  const int64_t lastRow = page * size;
  const std::string first = std::to_string(lastRow - size + 1);
  const std::string last = std::to_string(lastRow);
  if (kind == "oracle") {
    const SqlDialect dialect = SqlDialect::Standard;
    const std::string q = Closed(WithoutTerminator(orgSql, dialect), dialect);
    if (findCount) return "select  count(*) recno from (select  a.* , rownum rnum  from ( " + q + " )a)";
    return "select  *  from (select  a.* , rownum zlrnum  from ( " + q + " )a  ) where zlrnum between " + first +
           " and " + last;
  }
  if (kind == "mysql" || kind == "postgre") {
    const SqlDialect dialect = kind == "mysql" ? SqlDialect::MySql : SqlDialect::Postgres;
    const std::string body = WithoutTerminator(orgSql, dialect);
    if (findCount) return "select  count(*) recno from (select  a.*   from ( " + Closed(body, dialect) + " )a) aa";
    std::string clause = "LIMIT " + std::to_string(size);
    if (page != 1) clause += " OFFSET " + std::to_string(lastRow - size);
    // A query that limits its own rows is paged as a derived table, so that
    // every page lies within them; a locking clause stays last.
    const LimitedQuery q = ReadLimitedQuery(body, dialect);
    const std::string lock = q.lock.empty() ? "" : " " + q.lock;
    if (q.ownLimit) return "select * from ( " + q.head + " ) zlpage " + clause + lock;
    return q.head + " " + clause + lock;
  }
  if (kind == "ms sql")
    return MsSqlPagination(WithoutTerminator(orgSql, SqlDialect::SqlServer), findCount, first, last);
  return orgSql;
}

std::string TDBManager::MsSqlPagination(const std::string& orgSql, bool findCount, const std::string& first,
                                        const std::string& last) {
  std::string s = OneLine(orgSql);
  std::string list;
  bool found = false;
  {
    const SqlScan sc(s);
    size_t at = 0, from = 0;
    if (sc.lastOrderBy(0, s.size(), 0, at, from)) {
      // The query's own ORDER BY: cut off.
      list = Trim(s.substr(from));
      s.erase(at);
      found = true;
    } else {
      // The ORDER BY inside a derived table named ft: moved out of it.
      std::vector<size_t> opens;
      for (size_t i = 0; i < s.size() && !found; ++i) {
        if (sc.code(i) == '(') {
          opens.push_back(i);
        } else if (sc.code(i) == ')' && !opens.empty()) {
          const size_t open = opens.back();
          opens.pop_back();
          if (!sc.wordAt(sc.skipBlanks(i + 1), "ft")) continue;
          if (!sc.lastOrderBy(open + 1, i, sc.depth(open) + 1, at, from)) continue;
          list = Trim(s.substr(from, i - from));
          s.erase(at, i - at);
          found = true;
        }
      }
    }
  }
  if (!found || list.empty())
    throw Exception("Order by clause is must for SQL pagination. Please check the defined SQL");

  std::vector<OrderItem> items;
  for (const std::string& item : SplitItems(ResolveOrderByColumns(list, s))) items.push_back(SplitOrderItem(item));

  // Order columns that the select list does not show are added to it, so
  // that the outer query can order by them; not under DISTINCT, where an
  // added column would change the rows. An expression is not added: it
  // would be a column without a name.
  const SqlScan sc(s);
  const SelectList sel = FindSelectList(sc);
  if (!sc.wordAt(sc.skipBlanks(sel.begin), "distinct")) {
    std::vector<std::string> shown;
    bool star = false;
    for (const std::string& item : SplitItems(s.substr(sel.begin, sel.end - sel.begin))) {
      shown.push_back(BareName(SelectItemName(item)));
      star = star || shown.back() == "*";
    }
    std::string extra;
    for (const OrderItem& o : items) {
      const std::string name = BareName(ResultName(o.column));
      if (star || !IsColumnName(o.column) || std::find(shown.begin(), shown.end(), name) != shown.end()) continue;
      shown.push_back(name);
      extra += "," + o.column;
    }
    if (!extra.empty()) {
      size_t at = sel.end;
      while (at > sel.begin && IsBlank(s[at - 1])) --at;
      s.insert(at, extra + "  ");
    }
  }

  const std::string clause = " order by " + JoinOrderItems(items, true);
  if (findCount)
    return "select count(*) recno from (select row_number() over ( " + clause + " ) as zlrnum, * from ( " + s +
           ") as abc  ) xy";
  return "select * from (select *,row_number() over ( " + clause + " ) as zlrnum from ( " + s +
         ") as abc  ) xy  where zlrnum between " + first + " and " + last + " order by zlrnum";
}

std::string TDBManager::ResolveOrderByColumns(const std::string& orderlist, const std::string& sql) {
  const SqlScan sc(sql);
  const SelectList sel = FindSelectList(sc);
  const std::vector<std::string> select = SplitItems(sql.substr(sel.begin, sel.end - sel.begin));
  std::vector<OrderItem> items;
  for (const std::string& item : SplitItems(orderlist)) {
    OrderItem o = SplitOrderItem(item);
    if (IsPosition(o.column)) {
      const size_t n = o.column.size() > 9 ? 0 : std::stoul(o.column);
      const std::string name = n >= 1 && n <= select.size() ? SelectItemName(select[n - 1]) : "*";
      if (name == "*")
        throw Exception("The order by position " + o.column + " does not name a column of the select list");
      o.column = name;
    }
    items.push_back(std::move(o));
  }
  return JoinOrderItems(items, false);
}

std::string TDBManager::GetZelmorMsg(std::string ErrMsg) {
  std::string result = ErrMsg;
  std::string name;
  const std::string kind = Connection ? Connection->DbType : "";
  if (kind == "oracle") {
    const size_t ora = ErrMsg.find("ORA-");
    if (ora != npos) {
      // A user-defined error: its own text after the code, up to the next code.
      const size_t colon = ErrMsg.find(':', ora + 4);
      int64_t code = 0;
      if (gf->OraErrFrom > 0 && gf->OraErrTo > 0 && colon != npos &&
          TryStrToInt64(ErrMsg.substr(ora + 4, colon - ora - 4), code) && code >= gf->OraErrFrom &&
          code <= gf->OraErrTo) {
        std::string text = ErrMsg.substr(colon + 1);
        const size_t next = text.find("ORA-");
        return next == npos ? text : text.substr(0, next);
      }
      if (!gf->ZlConstraintExist) return ErrMsg;
      name = OracleConstraintName(ErrMsg);
    }
  } else if (kind == "ms sql" || kind == "mysql") {
    if (!gf->ZlConstraintExist) return ErrMsg;
    name = kind == "ms sql" ? MsSqlConstraintName(ErrMsg) : MySqlConstraintName(ErrMsg);
  }
  Trace("Constraint Name  = " + name);
  if (!name.empty()) {
    std::unique_ptr<TXDS> ds(GetXDS(nullptr));
    ds->SetBuffered(true);
    ds->CDS->SetCommandText("select msg from zlconstraints where " + gf->SQLLower +
                            "(constraint_name) = " + QuotedStr(LowerCase(name)));
    ds->open();
    if (!ds->eof()) result = ds->fieldbyname("msg")->AsString();
    ds->close();
  }
  return result;
}
