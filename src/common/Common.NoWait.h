#pragma once

// Whether the code that runs on this thread may wait for another process, such as a database
// server. It may, unless a TNoWaitScope is open: the service host opens one around an operation
// that never queries, so that the database module such an operation's service object creates
// reports what it knows of the database instead of connecting (see Data.Reachability).
bool ThreadMayWait();

// Marks the calling thread as one that must not wait, for the scope's life; scopes nest.
class TNoWaitScope {
public:
    TNoWaitScope();
    ~TNoWaitScope();
    TNoWaitScope(const TNoWaitScope&) = delete;
    TNoWaitScope& operator=(const TNoWaitScope&) = delete;

private:
    bool FPrevious;
};
