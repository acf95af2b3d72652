/*
 * Checks the SQL scanner through tables of SQL and expected results, and each row that fails is
 * reported with its own SQL. FindSqlParams returns the ":name" references in text order.
 * ReplaceSqlParams rewrites those same references with text that a callback makes from each one's
 * position. SqlSpans cuts a text into back-to-back spans of code, literals, quoted names and
 * comments under a chosen dialect. SqlIdentifier quotes a name that cannot stand bare, and
 * SqlIsPlainRead tells whether a statement only reads; one test also bounds how the scan's time
 * grows with the text's size.
 */
#include "SqlParse.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Joins the Name of each reference, in the order FindSqlParams gives them, with commas and no
// blanks. A name used twice shows twice ("x,x"), and no reference gives "".
std::string names(const std::string& sql) {
  std::string out;
  for (const auto& r : FindSqlParams(sql)) out += (out.empty() ? "" : ",") + r.Name;
  return out;
}

TEST(SqlParse, FindsNamesOutsideLiteralsNamesAndComments) {
  // A ':' counts only when a name follows it at once, outside literals, quoted names and comments.
  // The rows reject "::" casts, ":1", ": x", a lone ':' at the end and ":=". Names may hold
  // digits, '_' and non-ASCII bytes.
  struct Case {
    const char* sql;
    const char* names;
  } cases[] = {
      {"select * from t where a = :a and b = :B_2", "a,B_2"},
      {"where a = :x or b = :x", "x,x"},
      {"where s = 'it''s :no' and t = :yes", "yes"},
      {"where s = 'a' || :p || 'b'", "p"},
      {"select \"col:no\", \"a\"\"b:no\" from t where c = :c", "c"},
      {"select `x:no` from t where c=:c", "c"},
      {"select 1 -- :no\r\n, :yes", "yes"},
      {"select /* :no \n :no */ :yes", "yes"},
      {"select a::int, b::varchar(10) from t where c = :c::int", "c"},
      {"select E'it\\'s :no' , :yes", "yes"},
      {"select 'E\\' , :yes", "yes"},
      {"select $$ :no $$, $tag$ ' :no $tag$, :yes", "yes"},
      {"select $1, a$b, :yes", "yes"},
      // An unclosed tag opens no body; a closed one hides other tags.
      {"select $a$ $b$ :no $a$, $b$ :yes", "yes"},
      {"select $x$ :p, $$$$ :q", "p,q"},
      {"select 10 :", ""},
      {"select :1, : x, @v := 3", ""},
      {"where x = :\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"select 'unterminated :no", ""},
      {"where d between :FromDate and :ToDate)", "FromDate,ToDate"},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.sql), c.names) << c.sql;
}

// Many different tags that are never closed: each one must not cost a search
// through the rest of the text (such a text of 700 KB once took a minute).
TEST(SqlParse, UnclosedDollarTagsScanInLinearTime) {
  // Builds "select " plus distinct tags "$t0$ $t1$ ..." until the text reaches the asked size,
  // then adds ":last". No tag repeats, so none ever closes and ":last" stays the only reference.
  auto text = [](size_t bytes) {
    std::string sql = "select ";
    for (int n = 0; sql.size() < bytes; ++n) sql += "$t" + std::to_string(n) + "$ ";
    return sql + ":last";
  };
  // At 700 KB the whole text is still scanned, and the parameter after all the unclosed tags is
  // found.
  const auto refs = FindSqlParams(text(700 * 1024));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].Name, "last");
  // Each size gets its own text, built when growthRatio calls the factory, outside the closure
  // that runs the scan. The ratio returned must stay below 400.
  const double growth = testsupport::growthRatio(32 * 1024, [&](int bytes) {
    return [sql = text(static_cast<size_t>(bytes))] { EXPECT_EQ(FindSqlParams(sql).size(), 1u); };
  });
  EXPECT_LT(growth, 400.0);
}

// The references are found once and used for both rewrites. Positions count from 1 per occurrence,
// so the two ":a" become $1 and $2, while the quoted ':' and the "::int" cast stay as they were.
TEST(SqlParse, ReplacesEachOccurrenceByItsPlaceholder) {
  std::string sql = "update t set a = :a, b = 'x:y' where a = :a::int and c = :c";
  auto refs = FindSqlParams(sql);
  EXPECT_EQ(ReplaceSqlParams(sql, refs, [](int i) { return "$" + std::to_string(i); }),
            "update t set a = $1, b = 'x:y' where a = $2::int and c = $3");
  // A callback that ignores the position gives the same '?' for every reference.
  EXPECT_EQ(ReplaceSqlParams(sql, refs, [](int) { return std::string("?"); }),
            "update t set a = ?, b = 'x:y' where a = ?::int and c = ?");
}

// Each span as a letter (c code, l literal, q quoted name, - line comment,
// * block comment) and its text.
std::string spans(const std::string& sql, SqlDialect dialect = SqlDialect::Standard) {
  std::string out;
  // end holds where the last span stopped, and every span must start there. The last span must
  // stop at the text's size, so the spans cover the text with no gap or overlap, and an empty text
  // gives no span.
  size_t end = 0;
  for (const SqlSpan& sp : SqlSpans(sql, dialect)) {
    EXPECT_EQ(sp.Begin, end) << sql;
    end = sp.End;
    // The letter is picked by the enum's integer value, so the order of the SqlSpan kinds must
    // match "clq-*".
    out += "clq-*"[static_cast<int>(sp.Kind)];
    out += "[" + sql.substr(sp.Begin, sp.End - sp.Begin) + "]";
  }
  EXPECT_EQ(end, sql.size()) << sql;
  return out;
}

TEST(SqlParse, SpansOfCodeLiteralsNamesAndComments) {
  // Outside SqlServer '[' is plain code, and outside MySql '#' is too. An unclosed literal, quoted
  // name or block comment runs to the end of the text.
  constexpr SqlDialect st = SqlDialect::Standard, pg = SqlDialect::Postgres, ms = SqlDialect::SqlServer,
                      my = SqlDialect::MySql;
  struct Case {
    std::string sql;
    SqlDialect dialect;
    std::string spans;
  } cases[] = {
      {"", st, ""},
      {"select 1", st, "c[select 1]"},
      {"a 'it''s' b", st, "c[a ]l['it''s']c[ b]"},
      {"\"x y\"`z`", st, "q[\"x y\"]q[`z`]"},
      {"a -- c\r\nb", st, "c[a ]-[-- c]c[\r\nb]"},
      {"a -- end", st, "c[a ]-[-- end]"},
      {"a /* x */b /* open", st, "c[a ]*[/* x */]c[b ]*[/* open]"},
      {"$$ a $$ $t$b$t$ E'\\'' ", st, "l[$$ a $$]c[ ]l[$t$b$t$]c[ E]l['\\'']c[ ]"},
      {"[a]]b] [x", st, "c[[a]]b] [x]"},
      {"a # b --c", st, "c[a # b ]-[--c]"},
      {"[a]]b] 'c' [x", ms, "q[[a]]b]]c[ ]l['c']c[ ]q[[x]"},
      // The MySQL family: "#" comments, "--" only before a blank or control
      // character, a comment ends at a line feed only, no escapes or $ bodies.
      {"a # b\nc#d", my, "c[a ]-[# b]c[\nc]-[#d]"},
      {"a --b -- c\r d\n--\te --", my, "c[a --b ]-[-- c\r d]c[\n]-[--\te --]"},
      {"1--1 --", my, "c[1--1 ]-[--]"},
      {"'#' \"-- x\" `#y` '\\' [#]", my, "l['#']c[ ]q[\"-- x\"]c[ ]q[`#y`]c[ ]l['\\']c[ []-[#]]"},
      {"E'\\' $$ # $$", my, "c[E]l['\\']c[ $$ ]-[# $$]"},
      // PostgreSQL nests block comments; Oracle and the others end one at
      // its first "*/".
      {"a /* x /* y */ z */ b", pg, "c[a ]*[/* x /* y */ z */]c[ b]"},
      {"a /* x /* y */ z */ b", st, "c[a ]*[/* x /* y */]c[ z */ b]"},
      {"a /* x /* y */ z */ b", my, "c[a ]*[/* x /* y */]c[ z */ b]"},
      {"/*/**/*/x /**/ y */", pg, "*[/*/**/*/]c[x ]*[/**/]c[ y */]"},
      {"/*/ x */y", pg, "*[/*/ x */]c[y]"},
      {"a /*/* b */ c", pg, "c[a ]*[/*/* b */ c]"},
      {"/* '*/' */", pg, "*[/* '*/]l[' */]"},
      // The MySQL family runs the body of "/*!", "/*!50000" (five or six
      // digits) and "/*M!" as code: the markers are comments, the body is
      // read as any code, up to a "*/" of its own.
      {"a /*! b */ c", my, "c[a ]*[/*!]c[ b ]*[*/]c[ c]"},
      {"a /*!50000 b*/", my, "c[a ]*[/*!50000]c[ b]*[*/]"},
      {"/*M!100000 'x*/' */", my, "*[/*M!100000]c[ ]l['x*/']c[ ]*[*/]"},
      {"/*M!limit 1*//*!*/", my, "*[/*M!]c[limit 1]*[*/]*[/*!]*[*/]"},
      {"/*!1234 x */ /*!1000000 */", my, "*[/*!]c[1234 x ]*[*/]c[ ]*[/*!100000]c[0 ]*[*/]"},
      {"/*!a /* b */ c */", my, "*[/*!]c[a ]*[/* b */]c[ c ]*[*/]"},
      {"/*! x -- y */\n*/ # /*!", my, "*[/*!]c[ x ]-[-- y */]c[\n]*[*/]c[ ]-[# /*!]"},
      {"/*! x", my, "*[/*!]c[ x]"},
      {"/*m! x */ /*M x */ x */", my, "*[/*m! x */]c[ ]*[/*M x */]c[ x */]"},
      {"/*! x */", st, "*[/*! x */]"},
      {"/*! x */", pg, "*[/*! x */]"},
  };
  for (const auto& c : cases) EXPECT_EQ(spans(c.sql, c.dialect), c.spans) << c.sql;
}

// Names stay bare only when they start with an ASCII letter or '_' and go on with letters, digits,
// '_' or '$'. Every other name, the empty one included, comes back in double quotes with each
// inner quote doubled. So even text holding ';' and "--" stays one identifier.
TEST(SqlParse, IdentifiersArePlainOrQuoted) {
  struct Case {
    const char* name;
    const char* sql;
  } cases[] = {
      {"kdr", "kdr"},
      {"Kdr_1$x", "Kdr_1$x"},
      {"_a", "_a"},
      {"1a", "\"1a\""},
      {"$a", "\"$a\""},
      {"kdr-b", "\"kdr-b\""},
      {"a b", "\"a b\""},
      {"a\"b\"", "\"a\"\"b\"\"\""},
      {"x;delete from public.zlerrorlog;--", "\"x;delete from public.zlerrorlog;--\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlIdentifier(c.name), c.sql) << c.name;
}

}  // namespace

// Whether a statement may run a second time after a lost connection.
TEST(SqlParse, PlainReads) {
  // In these rows a statement reads only when the first word after blanks, comments and '(' is
  // select, values, table or explain, or, under MySql, show, describe or desc. These all give
  // false: an explain with ANALYZE or ANALYSE before a write, a "with" part that deletes, updates,
  // inserts or merges, a second statement after ';', an empty text, a text that is only a comment,
  // and an unknown word such as "selectx". Words inside strings, quoted names, comments and $$
  // bodies do not count.
  const struct {
    const char* sql;
    SqlDialect dialect;
    bool read;
  } cases[] = {
      {"select * from t", SqlDialect::Standard, true},
      {"  \n(SELECT 1) union (select 2)", SqlDialect::Standard, true},
      {"-- insert\n/* delete */ select 'update' from \"insert\"", SqlDialect::Standard, true},
      {"# call p()\nshow tables", SqlDialect::MySql, true},
      {"values (1), (2)", SqlDialect::Standard, true},
      {"table t", SqlDialect::Standard, true},
      {"describe t", SqlDialect::MySql, true},
      {"desc t", SqlDialect::MySql, true},
      {"explain select * from t", SqlDialect::Standard, true},
      {"explain analyze insert into t values (1)", SqlDialect::Standard, false},
      {"EXPLAIN (ANALYSE, buffers) delete from t", SqlDialect::Standard, false},
      {"with a as (select 1) select * from a", SqlDialect::Standard, true},
      {"with a as (select 'delete' as w) select w from a", SqlDialect::Standard, true},
      {"with d as (delete from t returning *) select * from d", SqlDialect::Standard, false},
      {"WITH u AS (UPDATE t SET n = 1 RETURNING n) SELECT n FROM u", SqlDialect::Standard, false},
      {"with i as (insert into t values (1) returning n) select n from i", SqlDialect::Standard, false},
      {"with s as (select 1) merge into t using s on true when matched then do nothing", SqlDialect::Standard,
       false},
      {"select 1; delete from t", SqlDialect::Standard, false},
      {"select 1;", SqlDialect::Standard, true},
      {"select 1 -- ; delete\n", SqlDialect::Standard, true},
      {"select $$;delete$$", SqlDialect::Standard, true},
      {"insert into t values (1) returning id", SqlDialect::Standard, false},
      {"call p(null)", SqlDialect::Standard, false},
      {"do $$ begin perform 1; end $$", SqlDialect::Standard, false},
      {"set search_path to a", SqlDialect::Standard, false},
      {"update t set n = 1", SqlDialect::Standard, false},
      {"selectx from t", SqlDialect::Standard, false},
      {"", SqlDialect::Standard, false},
      {"/* select */", SqlDialect::Standard, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlIsPlainRead(c.sql, c.dialect), c.read) << c.sql;
}
