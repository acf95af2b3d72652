#pragma once
// The rules for a connection that went: when an error counts as a lost
// connection, which statements may run again after the reconnect, and the
// error of a write that may have taken effect.
#include <string>

#include "Driver.h"
#include "Exceptions.h"
#include "uConnect.h"

// A statement whose connection was lost after it was sent, and that is no
// plain read: the connection is restored, but whether the statement took
// effect is not known, so it is not run again. A driver error with the facts
// of the failure (SQLSTATE and native code when a driver gave them), its lost
// flag set.
class EStatementInDoubt : public db::EDriverError {
public:
  explicit EStatementInDoubt(const Exception& failure);
};

// A lost connection, as the driver tells: its error says the connection
// went, or the record's connection is no longer alive after the failure. An
// error whose connection is alive is never a lost connection. Only an error
// with no driver behind it (no open connection on the record) is judged by
// the network words of its message. A write in doubt is no lost connection
// (it was reconnected already). The manager's transaction retry and the
// dataset's reconnect both decide by it.
bool IsNetworkFailure(const Exception& e, const TConnection* c);

// The repeat rule, after a reconnect: a statement runs again when it was
// never sent (e says so) or its text is plainly a read in the record's SQL
// dialect (SqlIsPlainRead); otherwise EStatementInDoubt is raised.
void RefuseRepeatInDoubt(const Exception& e, const std::string& sql, const TConnection* c);
