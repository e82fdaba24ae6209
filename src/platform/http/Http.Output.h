#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http/Http.Sinks.h"
#include "platform/http/Http.Stream.h"

// The output half of a connection: the byte sink its response writer writes into. Bytes and file
// ranges go straight to the connection's stream (Http.Stream: the socket, or TLS over it) while it takes
// them. What it does not take is written by the socket's I/O thread as the client reads: a chain on a worker
// waits for that (under the send timeout); a chain on the I/O thread never waits, its rest is kept (a file
// range on a descriptor of its own) and written by WriteQueued once the chain has returned. One lock guards
// the descriptor: held while a chain writes to it and while it is shut or closed, so nothing is written to a
// closed (or reused) descriptor.
class THttpOutput final : public IHttpByteSink {
public:
    struct THooks {
        // Called on the I/O thread: the output waits for the client to read, or the client took a
        // part and its time starts over.
        std::function<void()> Waiting;
        // Called on the I/O thread: a worker's wait for the client has ended.
        std::function<void()> WaitEnded;
        // Called on the I/O thread: the client took nothing for the send timeout.
        std::function<void()> TimedOut;
        // What each pending operation holds on to, so that the owner outlives it.
        std::function<std::shared_ptr<void>()> KeepAlive;
    };

    THttpOutput(THttpStream& stream, std::chrono::milliseconds sendTimeout, THooks hooks);
    ~THttpOutput() override;
    THttpOutput(const THttpOutput&) = delete;
    THttpOutput& operator=(const THttpOutput&) = delete;

    // Whether the chain that writes now runs on the I/O thread itself (never waits for the client).
    void SetInline(bool onIoThread) { FInline = onIoThread; }
    // I/O thread: what a chain on it left for the socket.
    bool HasQueued() const { return !FQueued.empty(); }
    // I/O thread: writes what is kept, as the client reads, under the send timeout; then done.
    void WriteQueued(std::function<void(boost::system::error_code)> done);
    // I/O thread: the output waits for the client to take an answer.
    bool WaitingForClient() const { return FWaitingForClient; }

    // Shuts the sending side (a lingering close); false when the socket is closed already.
    bool ShutdownSend();
    // Stops the send timer and closes the socket, once.
    void Close();

    // The response writer's byte sink. Throws EHttpClientGone when the socket is closed or broken.
    void WriteBytes(std::string_view data) override;
    // Both in one system call while the socket takes them.
    void WriteGathered(std::string_view head, std::string_view body) override;
    void WriteFile(int fd, uint64_t offset, uint64_t length, const THttpKeep& keep) override;

private:
    struct TQueued {
        std::string Bytes;
        int Fd = -1; // a file range instead of bytes; the output's own descriptor unless Keep holds it
        THttpKeep Keep;
        uint64_t Offset = 0;
        uint64_t Length = 0;
    };
    using TDone = std::function<void(boost::system::error_code)>;

    // What the socket takes now without waiting, of head and then body.
    size_t SendNow(std::string_view head, std::string_view body);
    // Sends from the file until the socket is full; advances offset and length.
    void SendFileNow(int fd, uint64_t& offset, uint64_t& length);
    // Worker: runs start on the I/O thread under the send timeout and waits until it reports back.
    void WaitForIo(const std::function<void(TDone)>& start);
    void SendFileOnIo(int fd, uint64_t offset, uint64_t length, TDone done);
    void ArmSendTimer();
    void DropQueued();

    THttpStream& FStream;
    boost::asio::steady_timer FSendTimer;
    const std::chrono::milliseconds FSendTimeout;
    const THooks FHooks;

    // I/O thread state
    bool FInline = false;
    bool FWaitingForClient = false;
    // A list, not a deque: an empty one allocates nothing, and most connections never queue.
    std::list<TQueued> FQueued;

    std::mutex FSocketLock;
    bool FSocketClosed = false;
};
