#pragma once
// Finds ":name" parameters in SQL text and rewrites them to a driver's
// placeholders. Skipped: '...' literals (doubled quotes; E'...' with
// backslash escapes), "..." and `...` names, -- and /* */ comments,
// $tag$...$tag$ bodies, "::" casts and ":=". A name starts with a letter,
// "_" or a non-ASCII byte and goes on with those and digits; a colon before
// anything else (a digit, a blank, the end) is left as it is.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct SqlParamRef {
  std::string Name;  // without the colon
  size_t Begin = 0;  // position of the colon
  size_t End = 0;    // one past the name
};

// The stretches of a text as the scanner reads it: code, and the literals
// ('...', E'...', $tag$...$tag$), quoted names and comments it skips whole.
// An unclosed literal, name or block comment runs to the end of the text; a
// line comment ends before its line break.
enum class SqlSpanKind { Code, Literal, QuotedName, LineComment, BlockComment };
struct SqlSpan {
  SqlSpanKind Kind = SqlSpanKind::Code;
  size_t Begin = 0;
  size_t End = 0;  // one past the last character
};
// How a server reads the text. Standard: Oracle, and what PostgreSQL and
// Oracle read alike. Postgres: Standard, and block comments nest. SqlServer:
// [...] is a quoted name too ("]]" inside). MySql, the MySQL family with
// NO_BACKSLASH_ESCAPES: "#" and "--" before a blank or control character
// start a line comment that ends at a line feed, "--" before anything else is
// code, and there are no $tag$ bodies or E'...' escapes. Its executable
// comments ("/*!", "/*M!", each with a version of five or six digits or
// none) hold code: the opening marker and the closing "*/" are each a block
// comment span, and the body between them is read as any code.
enum class SqlDialect { Standard, Postgres, SqlServer, MySql };
// Consecutive spans covering the whole text, neighbouring code joined.
std::vector<SqlSpan> SqlSpans(std::string_view sql, SqlDialect dialect = SqlDialect::Standard);

// One entry per occurrence, in the order of the text.
std::vector<SqlParamRef> FindSqlParams(std::string_view sql);

// The text with occurrence i (0-based) replaced by placeholder(i + 1).
std::string ReplaceSqlParams(std::string_view sql, const std::vector<SqlParamRef>& refs,
                             const std::function<std::string(int)>& placeholder);

// A name as an SQL identifier: a plain one ([A-Za-z_][A-Za-z0-9_$]*) as it
// stands, so the server folds its case as usual; any other in double quotes,
// inner double quotes doubled, so that it never reads as SQL. The quotes are
// the standard ones (PostgreSQL, Oracle), not MySQL's backticks.
std::string SqlIdentifier(std::string_view name);

// Whether a statement plainly only reads, so that running it a second time
// cannot change anything: judged by the first word of its code (literals,
// quoted names and comments skipped). SELECT, SHOW, VALUES, TABLE, DESCRIBE
// (DESC) and EXPLAIN without ANALYZE read; WITH reads when no word of its code
// is INSERT, UPDATE, DELETE or MERGE. Anything else writes (CALL, DO, SET,
// INSERT ... RETURNING), and so does a text that goes on after a ";" with
// another statement. A SELECT of a function that writes counts as a read.
bool SqlIsPlainRead(std::string_view sql, SqlDialect dialect = SqlDialect::Standard);
