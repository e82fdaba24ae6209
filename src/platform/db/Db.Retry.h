#pragma once

#include "platform/db/Db.Statement.h"

#include <functional>
#include <string>

class TDbConnection;

// How many statements were run a second time on a fresh session because the first one was lost.
unsigned long long DbStatementRetries();

// Runs one execution of the statement on the connection (connecting first when it is closed). A
// statement that cannot change anything (see LeavesSessionAlone), on a session that holds nothing
// a new one would lack (no transaction, nothing run that changed it), is run once more on a fresh
// session when the server went away under it (the session was killed, the server stopped or
// restarted, the read timed out) and the session was not opened for this very call: nobody has
// seen a row yet, so nothing is lost or repeated. Any other failure, and a second one, reaches the
// caller as it is.
void RunStatement(TDbConnection* connection, const std::string& sql,
                  const std::function<void(TStatement&)>& run);

// The server's answer to a transaction it rolled back so that another could go on: an InnoDB lock
// wait cycle, or on a Galera cluster a conflict with a write set of another node at certification.
inline constexpr unsigned ER_LOCK_DEADLOCK_CODE = 1213;

// Runs transaction (a whole transaction, begun and committed or rolled back within it) and runs
// it again, up to attempts times in all, while it fails with EDatabaseError ER_LOCK_DEADLOCK: the
// server has rolled it back, so a new run starts from what the winner committed. Any other failure,
// and the last deadlock, reaches the caller as it is.
void RetryOnDeadlock(const std::function<void()>& transaction, int attempts = 3);
