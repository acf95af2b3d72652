// The settings a record's statements make on its session, noted so that a
// new session after a lost connection gets them again.
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "DbConnection.h"
#include "SqlParse.h"
#include "SysUtils.h"
#include "uConnect.h"

namespace {

// One token of a statement: a word (letters, digits, "_", "$", "@", "." and
// bytes beyond ASCII), a quoted name or a literal as written, or one other
// character. Comments are left out.
struct Token {
  std::string text;
  bool word = false;
};

bool WordChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return std::isalnum(c) || c == '_' || c == '$' || c == '@' || c == '.' || c >= 0x80;
}

std::vector<Token> Tokens(const std::string& sql, SqlDialect dialect) {
  std::vector<Token> out;
  for (const SqlSpan& span : SqlSpans(sql, dialect)) {
    if (span.Kind == SqlSpanKind::LineComment || span.Kind == SqlSpanKind::BlockComment) continue;
    if (span.Kind == SqlSpanKind::Literal || span.Kind == SqlSpanKind::QuotedName) {
      out.push_back({sql.substr(span.Begin, span.End - span.Begin), span.Kind == SqlSpanKind::QuotedName});
      continue;
    }
    for (size_t i = span.Begin; i < span.End;) {
      if (std::isspace(static_cast<unsigned char>(sql[i]))) {
        ++i;
      } else if (WordChar(sql[i])) {
        size_t j = i;
        while (j < span.End && WordChar(sql[j])) ++j;
        out.push_back({sql.substr(i, j - i), true});
        i = j;
      } else {
        out.push_back({std::string(1, sql[i]), false});
        ++i;
      }
    }
  }
  // Semicolons at the end close the one statement; one before more text
  // means several statements, which are not noted.
  while (!out.empty() && out.back().text == ";") out.pop_back();
  for (const Token& t : out)
    if (t.text == ";") return {};
  return out;
}

// The token at i in upper case; empty past the end.
std::string Up(const std::vector<Token>& t, size_t i) { return i < t.size() ? UpperCase(t[i].text) : std::string(); }

// A name as the target of a setting: a quoted name as written, any other in
// lower case.
std::string NameOf(const Token& t) {
  if (!t.text.empty() && (t.text[0] == '"' || t.text[0] == '`')) return t.text;
  return LowerCase(t.text);
}

SessionEffect Effect(SessionEffect::Kind kind, std::string target = {}) { return {kind, std::move(target)}; }

// Whether the statement may begin with one of the words: most statements
// tell by their first word, without a scan of the whole text (an insert of a
// long value, say); one that begins with a comment or a bracket is scanned.
bool MayStartWith(const std::string& sql, std::initializer_list<const char*> words) {
  const size_t first = sql.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(sql[first]))) return true;
  size_t end = first;
  while (end < sql.size() && WordChar(sql[end])) ++end;
  const std::string word = UpperCase(sql.substr(first, end - first));
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

// How a PostgreSQL statement ends or marks its transaction.
struct TransactionStep {
  enum Kind { None, Commit, Rollback, Savepoint, RollbackTo, Release };
  Kind kind = None;
  std::string savepoint;
};

TransactionStep PgTransactionStepOf(const std::string& sql) {
  if (!MayStartWith(sql, {"COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"})) return {};
  const std::vector<Token> t = Tokens(sql, SqlDialect::Postgres);
  const std::string first = Up(t, 0);
  size_t i = 1;
  const auto skip = [&](const char* w) {
    if (Up(t, i) == w) ++i;
  };
  const auto named = [&](TransactionStep::Kind kind) {
    if (i + 1 != t.size() || !t[i].word) return TransactionStep{};
    return TransactionStep{kind, NameOf(t[i])};
  };
  if (first == "SAVEPOINT") return named(TransactionStep::Savepoint);
  if (first == "RELEASE") {
    skip("SAVEPOINT");
    return named(TransactionStep::Release);
  }
  // COMMIT PREPARED and ROLLBACK PREPARED end another, prepared transaction.
  if (Up(t, 1) == "PREPARED") return {};
  if (first == "COMMIT" || first == "END") return {TransactionStep::Commit, {}};
  if (first == "ABORT") return {TransactionStep::Rollback, {}};
  if (first != "ROLLBACK") return {};
  skip("WORK");
  skip("TRANSACTION");
  if (Up(t, i) != "TO") return {TransactionStep::Rollback, {}};
  ++i;
  skip("SAVEPOINT");
  return named(TransactionStep::RollbackTo);
}

// The setting that PostgreSQL's SET or RESET names from token i on.
std::string PgTarget(const std::vector<Token>& t, size_t i) {
  const std::string w = Up(t, i);
  if (w == "TIME" && Up(t, i + 1) == "ZONE") return "timezone";
  if (w == "SCHEMA") return "search_path";
  if (w == "NAMES") return "client_encoding";
  if (w == "ROLE") return "role";
  if (w == "SESSION" && Up(t, i + 1) == "AUTHORIZATION") return "session_authorization";
  if (i < t.size() && t[i].word) return NameOf(t[i]);
  return {};
}

SessionEffect PgEffect(const std::vector<Token>& t) {
  const std::string first = Up(t, 0);
  if (first == "SET") {
    size_t i = 1;
    // SET LOCAL lasts to the end of the transaction.
    if (Up(t, i) == "LOCAL") return {};
    if (Up(t, i) == "SESSION") {
      if (Up(t, i + 1) == "AUTHORIZATION") return Effect(SessionEffect::Set, "session_authorization");
      if (Up(t, i + 1) == "CHARACTERISTICS") return Effect(SessionEffect::Set, "session_characteristics");
      ++i;
    }
    // The next transaction, the constraints of this one, the random seed.
    const std::string w = Up(t, i);
    if (w == "TRANSACTION" || w == "CONSTRAINTS" || w == "SEED") return {};
    const std::string target = PgTarget(t, i);
    return target.empty() ? SessionEffect{} : Effect(SessionEffect::Set, target);
  }
  if (first == "RESET") {
    if (Up(t, 1) == "ALL" && t.size() == 2) return Effect(SessionEffect::ResetAll);
    const std::string target = PgTarget(t, 1);
    return target.empty() ? SessionEffect{} : Effect(SessionEffect::Reset, target);
  }
  if (first == "DISCARD" && Up(t, 1) == "ALL") return Effect(SessionEffect::ResetAll);
  return {};
}

SessionEffect MySqlEffect(const std::vector<Token>& t) {
  if (Up(t, 0) != "SET") return {};
  const std::string w = Up(t, 1);
  const bool global = w == "GLOBAL" || w == "PERSIST" || w == "PERSIST_ONLY";
  // Without a scope, SET TRANSACTION is for the next transaction only.
  if (w == "TRANSACTION" || (global && Up(t, 2) == "TRANSACTION")) return {};
  if ((w == "SESSION" || w == "LOCAL") && Up(t, 2) == "TRANSACTION") return Effect(SessionEffect::Set, "transaction");
  // Account changes, one statement's settings.
  if (w == "PASSWORD" || w == "STATEMENT" || w == "RESOURCE" || (w == "DEFAULT" && Up(t, 2) == "ROLE")) return {};
  if (w == "NAMES" || w == "CHARSET" || (w == "CHARACTER" && Up(t, 2) == "SET"))
    return Effect(SessionEffect::Set, "names");
  if (w == "ROLE") return Effect(SessionEffect::Set, "role");
  // Assignments separated by commas outside parentheses; a global one
  // anywhere (a scope word holds for the assignments after it) is the
  // server's, not the session's.
  std::string targets;
  int depth = 0;
  bool atStart = true;
  for (size_t i = 1; i < t.size(); ++i) {
    const std::string& x = t[i].text;
    if (x == "(") ++depth;
    else if (x == ")") --depth;
    if (depth > 0) continue;
    if (x == ",") {
      atStart = true;
      continue;
    }
    if (!atStart) continue;
    const std::string u = UpperCase(x);
    if (u == "GLOBAL" || u == "PERSIST" || u == "PERSIST_ONLY") return {};
    if (u == "SESSION" || u == "LOCAL") continue;
    if (!t[i].word) return {};
    std::string name = NameOf(t[i]);
    // A user variable's name may be quoted: @'a b', @"a b", @`a b`.
    const auto quoted = [&](size_t j) {
      return j < t.size() && t[j].text.size() > 1 && std::string("'\"`").find(t[j].text[0]) != std::string::npos;
    };
    if (name == "@" && quoted(i + 1)) name += t[++i].text;
    if (name.rfind("@@", 0) == 0) {
      name.erase(0, 2);
      for (const char* scope : {"global.", "persist.", "persist_only."})
        if (name.rfind(scope, 0) == 0) return {};
      for (const char* scope : {"session.", "local."})
        if (name.rfind(scope, 0) == 0) name.erase(0, std::string(scope).size());
    }
    if (name.empty()) return {};
    targets += (targets.empty() ? "" : ",") + name;
    atStart = false;
  }
  return targets.empty() ? SessionEffect{} : Effect(SessionEffect::Set, targets);
}

}  // namespace

SessionEffect SessionEffectOf(const std::string& Sql, const std::string& DbType) {
  if (!MayStartWith(Sql, {"SET", "RESET", "DISCARD"})) return {};
  if (DbType == "postgre") return PgEffect(Tokens(Sql, SqlDialect::Postgres));
  if (DbType == "mysql" || DbType == "mariadb") return MySqlEffect(Tokens(Sql, SqlDialect::MySql));
  return {};
}

namespace {

void Apply(std::vector<TConnection::SessionSetting>& settings, const SessionEffect& e, const std::string& sql) {
  if (e.kind == SessionEffect::ResetAll) {
    settings.clear();
    return;
  }
  settings.erase(std::remove_if(settings.begin(), settings.end(),
                                [&e](const TConnection::SessionSetting& s) { return s.Target == e.target; }),
                 settings.end());
  if (e.kind == SessionEffect::Set) settings.push_back({e.target, sql});
}

}  // namespace

void TConnection::StatementRan(const std::string& Sql) {
  const bool pg = DbType == "postgre";
  if (pg) {
    // Settings are part of PostgreSQL's transactions.
    const TransactionStep step = PgTransactionStepOf(Sql);
    const auto lastMark = [&](const std::string& name) {
      for (size_t i = PendingSettings.size(); i-- > 0;)
        if (PendingSettings[i].Effect.kind == SessionEffect::None && PendingSettings[i].Sql == name) return i;
      return PendingSettings.size();
    };
    switch (step.kind) {
      case TransactionStep::Commit: TransactionEnded(true); return;
      case TransactionStep::Rollback: TransactionEnded(false); return;
      case TransactionStep::Savepoint:
        if (InTransaction()) PendingSettings.push_back({SessionEffect{}, step.savepoint});
        return;
      case TransactionStep::RollbackTo: {
        // The savepoint stays; what came after it goes.
        const size_t mark = lastMark(step.savepoint);
        if (mark < PendingSettings.size()) PendingSettings.resize(mark + 1);
        return;
      }
      case TransactionStep::Release: {
        // The savepoint and those after it go; their settings stay.
        const size_t mark = lastMark(step.savepoint);
        for (size_t i = PendingSettings.size(); i-- > mark;)
          if (PendingSettings[i].Effect.kind == SessionEffect::None) PendingSettings.erase(PendingSettings.begin() + i);
        return;
      }
      case TransactionStep::None: break;
    }
    // A transaction that ended where the record did not see it: what it set
    // is not known to hold.
    if (!PendingSettings.empty() && !InTransaction()) PendingSettings.clear();
  }
  const SessionEffect e = SessionEffectOf(Sql, DbType);
  if (e.kind == SessionEffect::None) return;
  // The values of parameters are not kept: such a statement cannot be made again.
  if (!FindSqlParams(Sql).empty()) return;
  if (pg && InTransaction()) PendingSettings.push_back({e, Sql});
  else Apply(SessionSettings, e, Sql);
}

void TConnection::TransactionEnded(bool Committed) {
  if (Committed)
    for (const PendingSetting& p : PendingSettings)
      if (p.Effect.kind != SessionEffect::None) Apply(SessionSettings, p.Effect, p.Sql);
  PendingSettings.clear();
}

void TConnection::RestoreSession() {
  // An open transaction went with the lost session, and what it set.
  PendingSettings.clear();
  for (const SessionSetting& s : SessionSettings) {
    if (Driver == "dbx" && dbx) dbx->ExecuteDirect(s.Sql);
    else if (Driver == "ado" && ado) ado->Execute(s.Sql);
  }
}
