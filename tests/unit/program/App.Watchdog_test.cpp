#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/http/Http.Runtime.h"
#include "program/App.Watchdog.h"

// The watchdog against a notify socket of the test's own, with the process's real I/O threads: it
// pings while every loop answers, stops while one loop is held up on purpose, and pings again once
// that loop runs.
namespace {

using namespace std::chrono_literals;

class TNotifySocket {
public:
    TNotifySocket() {
        FPath = "/tmp/bds-watchdog-" + std::to_string(::getpid()) + ".sock";
        ::unlink(FPath.c_str());
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", FPath.c_str());
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("bind");
        ::setenv("NOTIFY_SOCKET", FPath.c_str(), 1);
    }
    ~TNotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::close(FFd);
        ::unlink(FPath.c_str());
    }
    // The WATCHDOG=1 messages that come within the time.
    int PingsWithin(std::chrono::milliseconds time) {
        int pings = 0;
        const auto end = std::chrono::steady_clock::now() + time;
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            pollfd p{FFd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (::poll(&p, 1, static_cast<int>(left) + 1) != 1) continue;
            char buffer[256];
            const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
            if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == "WATCHDOG=1") ++pings;
        }
        return pings;
    }

private:
    std::string FPath;
    int FFd = -1;
};

TEST(Watchdog, PingsOnlyWhileEveryIoLoopAnswers) {
    THttpRuntime::Configure(3);
    auto& runtime = THttpRuntime::Instance();
    ASSERT_GE(runtime.IoThreadCount(), 2u);
    TNotifySocket notify;
    TWatchdog watchdog(runtime, 300ms); // a look every 100 ms

    // Ten looks a second; a busy machine may delay a few.
    EXPECT_GE(notify.PingsWithin(1000ms), 3);

    // The last loop runs a handler that does not return until the test lets it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(runtime.Io(runtime.IoThreadCount() - 1), [released] { released.wait(); });
    notify.PingsWithin(250ms); // a look already under way may still ping
    EXPECT_EQ(notify.PingsWithin(800ms), 0);

    release.set_value();
    EXPECT_GE(notify.PingsWithin(1000ms), 3);
    EXPECT_GE(watchdog.Pings(), 6u);
}

TEST(Watchdog, StartsOnlyWhenTheServiceManagerAsksForOne) {
    auto& runtime = THttpRuntime::Instance();
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    EXPECT_EQ(TWatchdog::StartIfAsked(runtime), nullptr);
    ::setenv("WATCHDOG_USEC", "600000", 1);
    EXPECT_NE(TWatchdog::StartIfAsked(runtime), nullptr);
    // Meant for another process (the manager names the main process).
    ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
    EXPECT_EQ(TWatchdog::StartIfAsked(runtime), nullptr);
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
}

} // namespace
