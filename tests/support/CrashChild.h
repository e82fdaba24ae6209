#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a forked child without core dumps, for a test of what a crash leaves behind; the
// child ends with _exit(0) when body returns (a crash that did not end it). Answers the child's
// wait status, or -1 when no child could be made or waited for.
template <class TBody> int RunInCrashingChild(TBody body) {
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child < 0) return -1;
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        body();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}
