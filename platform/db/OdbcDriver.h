#pragma once
// Pieces of the ODBC backend that need no data source: connection string
// building and the reading of driver diagnostics.
#include <string>
#include <string_view>

#include "Driver.h"

namespace db {

// A connection string value as it may stand after "KEY=": braced, with "}"
// doubled, when it holds ";", braces or blanks at either end.
std::string odbcQuoteValue(std::string_view value);

// "DSN=<database>;UID=<user>;PWD=<password>" (UID and PWD only when set) and
// each option as ";KEY=value"; or the settings' own connection string when
// they carry one.
std::string odbcConnectionString(const ConnectionSettings& settings);

// The diagnostic text a user should read: the leading "[vendor][driver]..."
// tags removed, and the PostgreSQL driver's severity word and trailing
// "Error while executing the query" line dropped.
std::string odbcMessageText(std::string_view diagnostic);

// Whether a diagnostic says the session is gone: SQLSTATE class 08, a server
// ending the session (57P01..57P03), MariaDB/MySQL client codes for a lost
// server, or, when the driver reports the connection dead (reportedDead), the
// texts drivers give for a closed socket under HY000. Those texts alone are
// no sign: a message may quote user data.
bool odbcConnectionLost(std::string_view sqlState, int nativeCode, std::string_view message, bool reportedDead);

// Whether a lost connection's diagnostic shows that the statement was never
// sent: MariaDB's "server has gone away" and write errors (a loss during the
// statement says "lost connection to server during query"), PostgreSQL's end
// of a session for being idle (57P05). The end of a session by an
// administrator (57P01) reads the same whether it came before the statement
// or during it, so it cannot tell.
bool odbcLostBeforeSending(std::string_view sqlState, int nativeCode);

}  // namespace db
