/*
 * Classifies a failure after a lost session and decides whether the failed statement may run
 * again. IsNetworkFailure tests in a fixed order: an in-doubt error or a cut wait never counts, a
 * driver's lost flag always does, a connected link is asked whether its session lives, and only a
 * non-driver error with no connected link is judged by words in its message. RefuseRepeatInDoubt
 * lets unsent statements and plain reads through and raises EStatementInDoubt otherwise, which
 * IsNetworkFailure then rejects, so that error is not retried again.
 */
#include "uLostConnection.h"

#include <array>

#include "DbConnection.h"
#include "ServerWait.h"
#include "SqlParse.h"
#include "SysUtils.h"

namespace {

const char* const kInDoubt =
    "The connection to the database was lost while the statement ran; it is not known whether the statement "
    "took effect, so it was not run again. The connection is restored. The error was: ";

const db::EDriverError* AsDriverError(const Exception& e) { return dynamic_cast<const db::EDriverError*>(&e); }

SqlDialect DialectOf(const TConnection* c) {
  if (!c) return SqlDialect::Standard;
  const std::string kind = LowerCase(c->DbType);
  if (kind == "mysql" || kind == "mariadb") return SqlDialect::MySql;
  if (kind == "ms sql" || kind == "access") return SqlDialect::SqlServer;
  if (kind == "postgre") return SqlDialect::Postgres;
  return SqlDialect::Standard;
}

}  // namespace

EStatementInDoubt::EStatementInDoubt(const Exception& failure)
    : db::EDriverError(db::EDriverError::Lost(kInDoubt + failure.Message)) {
  if (const auto* d = AsDriverError(failure)) {
    SqlState = d->SqlState;
    NativeCode = d->NativeCode;
  }
}

bool IsNetworkFailure(const Exception& e, const TConnection* c) {
  if (dynamic_cast<const EStatementInDoubt*>(&e)) return false;
  // A wait cut by its bound or a stop: a reconnect would only wait again.
  if (dynamic_cast<const db::EWaitCut*>(&e)) return false;
  const auto* d = AsDriverError(e);
  if (d && d->ConnectionLost) return true;
  const TCustomConnection* link = c ? c->Link() : nullptr;
  if (link && link->Connected()) return !link->SessionAlive();
  if (d) return false;
  static const std::array<const char*, 8> words = {"shared", "memory", "pipe", "catastrophic",
                                                   "oracle", "connect", "communication", "link"};
  // Words match case-insensitively as substrings, so a message such as "Communication link
  // failure" counts through "communication".
  const std::string m = LowerCase(e.Message);
  for (const char* w : words)
    if (m.find(w) != std::string::npos) return true;
  return false;
}

void RefuseRepeatInDoubt(const Exception& e, const std::string& sql, const TConnection* c) {
  const auto* d = AsDriverError(e);
  if (d && d->NotSent) return;
  if (SqlIsPlainRead(sql, DialectOf(c))) return;
  throw EStatementInDoubt(e);
}
