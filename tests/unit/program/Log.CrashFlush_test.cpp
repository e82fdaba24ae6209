#include "program/Log.CrashFlush.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/CrashChild.h"

namespace {

int gPipe = -1;

void WriteA(void*) {
    [[maybe_unused]] ssize_t n = ::write(gPipe, "A", 1);
}
void WriteContext(void* context) {
    [[maybe_unused]] ssize_t n = ::write(gPipe, static_cast<const char*>(context), 1);
}

// Runs body in a child whose gPipe leads here; what the child wrote and how it ended.
template <class TBody> std::pair<std::string, int> InChild(TBody body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    gPipe = fds[1];
    const int status = RunInCrashingChild(body);
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    return {text, status};
}

} // namespace

// Every output registered and not removed writes once; a full table refuses the ninth and has a
// slot again once one is removed; the crash holds from the flush on.
TEST(CrashFlush, WritesEveryRegisteredOutputOnce) {
    const auto [text, status] = InChild([] {
        static const char names[] = "0123456789";
        int slots[8];
        for (int i = 0; i < 8; ++i)
            slots[i] = AddCrashFlush(WriteContext, const_cast<char*>(names + i));
        if (AddCrashFlush(WriteA, nullptr) != -1) ::_exit(3);
        RemoveCrashFlush(slots[2]);
        RemoveCrashFlush(slots[5]);
        if (AddCrashFlush(WriteA, nullptr) < 0) ::_exit(4);
        RemoveCrashFlush(-1);
        if (CrashUnderWay()) ::_exit(5);
        FlushAllFromSignal();
        if (!CrashUnderWay()) ::_exit(6);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string sorted = text;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "013467A");
}

// A crash signal runs the flush, then ends the process as it would have ended without it.
TEST(CrashFlush, ACrashSignalFlushesAndStillEndsTheProcess) {
    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS}) {
        SCOPED_TRACE(signal);
        const auto [text, status] = InChild([signal] {
            AddCrashFlush(WriteA, nullptr);
            InstallCrashLogFlush();
            ::raise(signal);
        });
        EXPECT_EQ(text, "A");
        // By the signal, or (under the sanitizers, whose handler was there before) by their report.
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the process ended as if nothing happened";
        if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), signal);
    }
}
