#pragma once

// What a crash signal's handler does for the logs: every output registered here (a batched
// appender's queue) writes what it still holds, with nothing but system calls that are safe there,
// before the process ends as the signal would have ended it.
//
// From the moment a crash signal's handler starts, CrashUnderWay() holds: a writer takes no other
// batch, and a sender whose line may have come too late for the handler never returns
// (ParkForTheCrash), so that no thread goes on, to answer a request say, past a line that is lost.

// An output's write for the handler: called with the context it was registered with.
using TCrashFlushWrite = void (*)(void* context);

// Registers an output; the slot to remove it by, or -1 when the table (8 outputs) is full, in which
// case the handler leaves that output alone.
int AddCrashFlush(TCrashFlushWrite write, void* context);
// From here on the handler leaves the output of that slot alone (slot -1: nothing).
void RemoveCrashFlush(int slot);

// Whether a crash signal's handler has started.
bool CrashUnderWay();
// Waits for the end of the process, which a crash signal's handler is bringing about.
[[noreturn]] void ParkForTheCrash();

// From a crash signal's handler: sets CrashUnderWay and has every registered output write what it
// holds.
void FlushAllFromSignal();

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that call FlushAllFromSignal,
// then put back the handling that was there before and raise the signal again, so that the
// process ends as it would have.
void InstallCrashLogFlush();
