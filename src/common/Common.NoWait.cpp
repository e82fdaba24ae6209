/*
 * Keeps a per-thread flag that each scope sets and, on closing, puts back.
 */
#include "common/Common.NoWait.h"

namespace {
thread_local bool tNoWait = false;
} // namespace

bool ThreadMayWait() {
    return !tNoWait;
}

TNoWaitScope::TNoWaitScope() : FPrevious(tNoWait) {
    tNoWait = true;
}

TNoWaitScope::~TNoWaitScope() {
    tNoWait = FPrevious;
}
