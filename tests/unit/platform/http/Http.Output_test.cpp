#include "platform/http/Http.Output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/http/Http.Response.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A connected pair of loopback sockets with small buffers, so that some ten kilobytes fill them; the server
// end belongs to an I/O thread of its own, as a connection's socket does.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        tcp::acceptor acceptor(Io, {asio::ip::address_v4::loopback(), 0});
        Client.connect(acceptor.local_endpoint());
        acceptor.accept(Server);
        Server.set_option(asio::socket_base::send_buffer_size(8192));
        Client.set_option(asio::socket_base::receive_buffer_size(32768));
        Server.set_option(tcp::no_delay(true));
        Server.non_blocking(true);
        Stream.emplace(std::move(Server), nullptr);
        IoThread = std::thread([this] { Io.run(); });
    }
    void TearDown() override {
        Work.reset();
        IoThread.join();
    }

    THttpOutput& MakeOutput(std::chrono::milliseconds sendTimeout = std::chrono::seconds(10)) {
        Output.emplace(*Stream, sendTimeout,
                       THttpOutput::THooks{.Waiting = [this] { ++Waiting; },
                                           .WaitEnded = [this] { ++WaitEnded; },
                                           .TimedOut = [this] { ++TimedOut, Output->Close(); },
                                           .KeepAlive = [] { return std::shared_ptr<void>(); }});
        return *Output;
    }

    // Runs f on the I/O thread and waits for it.
    template <typename F> void OnIo(F f) {
        std::promise<void> done;
        asio::post(Io, [&] {
            f();
            done.set_value();
        });
        done.get_future().get();
    }

    // What the client receives, up to size bytes or until the server end closes, read slowly at first.
    std::future<std::string> ReadAll(size_t size) {
        return std::async(std::launch::async, [this, size] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string got;
            char chunk[65536];
            boost::system::error_code ec;
            while (got.size() < size) {
                size_t n =
                    Client.read_some(asio::buffer(chunk, std::min(sizeof chunk, size - got.size())), ec);
                if (ec) return got;
                got.append(chunk, n);
            }
            return got;
        });
    }

    static std::string Pattern(size_t size) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        return s;
    }

    // A temporary file holding text; its descriptor (the file itself is gone already).
    static int FileWith(const std::string& text) {
        FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        const int fd = ::dup(fileno(f));
        std::fclose(f);
        return fd;
    }

    asio::io_context Io;
    asio::executor_work_guard<asio::io_context::executor_type> Work{Io.get_executor()};
    tcp::socket Server{Io};
    tcp::socket Client{Io};
    std::thread IoThread;
    std::optional<THttpStream> Stream;
    std::optional<THttpOutput> Output;
    std::atomic<int> Waiting{0}, WaitEnded{0}, TimedOut{0};
};

TEST_F(OutputTest, AWorkerWaitsForASlowReaderAndEverythingArrivesInOrder) {
    auto& output = MakeOutput();
    const std::string bytes = Pattern(200000);
    const std::string file = Pattern(150000);
    // A head and body written together while the socket is still full from the bytes before.
    const std::string head = Pattern(3000), body = Pattern(60000).substr(1);
    const int fd = FileWith(file);
    auto received = ReadAll(bytes.size() + head.size() + body.size() + file.size() - 2000);
    EXPECT_NO_THROW(output.WriteBytes(bytes));
    EXPECT_NO_THROW(output.WriteGathered(head, body));
    EXPECT_NO_THROW(output.WriteFile(fd, 1000, file.size() - 2000, nullptr));
    ::close(fd);
    OnIo([&] { output.Close(); });
    EXPECT_EQ(received.get(), bytes + head + body + file.substr(1000, file.size() - 2000));
    EXPECT_GT(Waiting.load(), 0);
    EXPECT_GT(WaitEnded.load(), 0);
    EXPECT_EQ(TimedOut.load(), 0);
}

TEST_F(OutputTest, OnTheIoThreadTheRestIsKeptAndWrittenAfterwards) {
    auto& output = MakeOutput();
    const std::string bytes = Pattern(200000);
    const std::string file = Pattern(100000);
    const int fd = FileWith(file);
    std::promise<boost::system::error_code> written;
    OnIo([&] {
        output.SetInline(true);
        // The socket takes this at once, head and body in one go.
        EXPECT_NO_THROW(output.WriteGathered(bytes.substr(0, 400), bytes.substr(400, 600)));
        EXPECT_NO_THROW(output.WriteGathered(bytes.substr(1000, 5000), bytes.substr(6000)));
        EXPECT_NO_THROW(output.WriteFile(fd, 0, file.size(), nullptr));
        output.SetInline(false);
        EXPECT_TRUE(output.HasQueued());
        EXPECT_EQ(Waiting.load(), 0); // nobody waited while the chain ran
    });
    ::close(fd); // the output keeps a descriptor of its own for the rest of the file
    auto received = ReadAll(bytes.size() + file.size());
    OnIo([&] { output.WriteQueued([&](boost::system::error_code ec) { written.set_value(ec); }); });
    EXPECT_FALSE(written.get_future().get());
    OnIo([&] {
        EXPECT_FALSE(output.HasQueued());
        EXPECT_FALSE(output.WaitingForClient());
        output.Close();
    });
    EXPECT_EQ(received.get(), bytes + file);
}

TEST_F(OutputTest, AClientThatTakesNothingIsCutOffAfterTheSendTimeout) {
    auto& output = MakeOutput(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(output.WriteBytes(Pattern(4 << 20)), EHttpClientGone);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(TimedOut.load(), 1);
    // Closed: nothing more is written, and the socket is closed once.
    EXPECT_THROW(output.WriteBytes("x"), EHttpClientGone);
    OnIo([&] {
        EXPECT_FALSE(output.ShutdownSend());
        output.SetInline(true);
        EXPECT_THROW(output.WriteBytes("x"), EHttpClientGone);
        output.Close();
    });
}

} // namespace
