#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/Http.Limits.h"
#include "platform/http/Http.RouteTable.h"
#include "platform/http/Http.ResponseWriter.h"

// One accepted connection. On its I/O thread it reads and parses requests one after another and
// answers what never reaches a chain (malformed requests, no route). A routed request runs its chain
// where its route says: a chain that may block runs on a worker, and meanwhile the I/O thread already
// reads the next request, but acts on it (runs it, refuses it, closes) only once the worker is done,
// so answers go out in request order; a chain that never blocks runs right here on the I/O thread.
// The chain's response goes through a THttpResponseWriter, which does the framing, into this
// connection as its byte sink: bytes go straight to the socket while it takes them. When the client
// is slow to read, a worker waits for the I/O thread to write the rest (under the send timeout); on
// the I/O thread the rest is kept and written once the chain has returned.
class THttpConnection : public std::enable_shared_from_this<THttpConnection>, private IHttpByteSink {
public:
    // routes: the table of the port that accepted the connection; closed runs when the connection
    // is gone.
    THttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const THttpRouteTable> routes,
                    const THttpLimits& limits, std::function<void()> closed);
    ~THttpConnection() override;
    void Start();
    // From any thread: close now when idle, else once the answer in progress is written.
    void Shutdown();
    // How little progress the connection has made, for the choice of the one to close at the cap:
    // the lowest rank goes first, 0 never (a chain is making its answer, or it is going already).
    // First come connections whose request is incomplete (a head or body still coming, no byte
    // yet on a new connection, or the lingering close after a refusal), the oldest first; then
    // idle keep-alive connections, the longest idle first; then those waiting for a client to read
    // its answer, the longest waiting first.
    int64_t EvictionRank() const { return FRank.load(std::memory_order_relaxed); }
    // From any thread: closes the connection to make room for another client, unless by the time
    // its I/O thread looks a chain is making its answer.
    void Evict();
    // The connections of the process that are open now.
    static size_t Live();

private:
    enum class TPhase { Idle, Head, Body, Writing, Closing };
    using TParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    // Output of a chain on the I/O thread that the socket did not take at once.
    struct TQueued {
        std::string Bytes;
        int Fd = -1; // a file range instead of bytes; the connection's own descriptor
        uint64_t Offset = 0;
        uint64_t Length = 0;
    };

    // I/O thread
    // idle: nothing is in progress on the connection from now on (no answer is being made); false
    // for the read ahead while a worker answers, which leaves the idle mark to the worker.
    void NewParser(bool idle = true);
    enum class TStall : int64_t { Incomplete = 0, Idle = 1, Reading = 2 };
    void MarkStalled(TStall kind, int64_t since = 0); // since 0: now
    void MarkBusy();
    // Idle between requests, or before the first one the start of an incomplete request.
    void MarkIdle();
    // Moves the head's deadline sooner when the connections have filled up since it began.
    void ShortenHeadDeadline();
    void ReadMore();
    void OnRead(boost::system::error_code ec, size_t bytes);
    void Parse();
    bool SkipLeadingEmptyLines();
    bool HeadReady();
    void Dispatch();
    void Refuse(int status);
    void WriteThen(std::string data, bool keepAlive);
    void LingeringClose();
    void Close();
    // Sets the time the current phase has; OnTimeout runs when it passes.
    void ArmTimer(std::chrono::milliseconds timeout);
    void WaitForDeadline();
    void OnTimeout();
    // Runs action now when no chain holds the connection, else once the chain is done; false when
    // it was put off.
    bool WhenWorkerIdle(std::function<void()> action);
    void RunInline(THttpRequest request, THttpRouteTicket ticket);
    void InlineDone(bool broken);
    // Writes what the socket did not take during the chain, then reports.
    void WriteQueued(std::function<void(boost::system::error_code)> done);
    void DropQueued();

    // The chain and its answer, on the worker or the I/O thread: false when the answer did not go
    // out whole.
    bool RunChain(THttpRequest& request, const THttpRoute& route);
    void RunOnWorker(THttpRequest& request, THttpRouteTicket& ticket);
    void WorkerDone(bool broken);

    // The byte sink of the response writer
    void WriteBytes(std::string_view data) override;
    void WriteFile(int fd, uint64_t offset, uint64_t length) override;
    // What the socket takes now without waiting; throws EHttpClientGone when it is closed or broken.
    size_t SendNow(std::string_view data);
    // Sends from the file until the socket is full; advances offset and length.
    void SendFileNow(int fd, uint64_t& offset, uint64_t& length);
    void WaitForIo(const std::function<void(std::function<void(boost::system::error_code)>)>& start);
    void SendFileOnIo(int fd, uint64_t offset, uint64_t length,
                      std::function<void(boost::system::error_code)> done);
    void ArmSendTimer();

    boost::asio::ip::tcp::socket FSocket;
    boost::asio::steady_timer FTimer;
    boost::asio::steady_timer FSendTimer;
    std::shared_ptr<const THttpRouteTable> FRoutes;
    const THttpLimits FLimits;
    std::function<void()> FClosed;
    std::string FRemoteIp;

    // I/O thread state
    boost::beast::flat_buffer FBuffer;
    std::optional<TParser> FParser;
    // Refuses chunk extensions past the limit; the parser keeps a reference to it.
    std::function<void(uint64_t, std::string_view, boost::system::error_code&)> FChunkCheck;
    TPhase FPhase = TPhase::Idle;
    bool FReading = false;
    bool FFirstRequest = true;
    size_t FHeadBytes = 0;
    unsigned FLeadingEmptyLines = 0;
    std::string FIoWriting;
    using TClock = std::chrono::steady_clock;
    std::chrono::milliseconds FTimerDuration{0};
    TClock::time_point FDeadline = TClock::time_point::max();    // max: no timeout
    TClock::time_point FTimerExpiry = TClock::time_point::max(); // max: no wait in progress
    unsigned FTimerGeneration = 0;
    std::atomic<bool> FShutdown{false};
    std::atomic<int64_t> FRank{0};
    TClock::time_point FHeadStarted;
    // The connection waits for the client to take an answer (the I/O thread writes it).
    bool FWaitingForClient = false;
    // A chain on the I/O thread: its output that waits for the socket, and its route's hold.
    bool FInline = false;
    std::deque<TQueued> FQueued;
    THttpRouteTicket FInlineTicket;

    // Shared by the I/O thread and the worker
    std::mutex FStateLock;
    bool FWorkerBusy = false; // a chain holds the connection, on a worker or the I/O thread
    std::function<void()> FPending;
    // Held while a chain writes to the descriptor and while the I/O thread closes it.
    std::mutex FSocketLock;
    bool FSocketClosed = false;

    // The request in progress
    unsigned FVersion = 11;
    bool FKeepAlive = true;
};
