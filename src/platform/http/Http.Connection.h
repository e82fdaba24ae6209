#pragma once

#include <atomic>
#include <condition_variable>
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
#include "platform/http/Http.Response.h"

// One accepted connection. On its I/O thread it reads and parses requests one after another and
// answers what never reaches a chain (malformed requests, no route). A routed request runs its chain
// on a worker; meanwhile the I/O thread already reads the next request, but acts on it (runs it,
// refuses it, closes) only once the worker is done, so answers go out in request order. As the
// response's sink the connection is called on the worker: bytes go straight to the socket while it
// takes them, and through the I/O thread (with the send timeout) when the client is slow to read.
class THttpConnection : public std::enable_shared_from_this<THttpConnection>, private IHttpResponseSink {
public:
    // routes: the table of the port that accepted the connection; closed runs when the connection
    // is gone.
    THttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const THttpRouteTable> routes,
                    const THttpLimits& limits, std::function<void()> closed);
    ~THttpConnection() override;
    void Start();
    // From any thread: close now when idle, else once the answer in progress is written.
    void Shutdown();

private:
    enum class TPhase { Idle, Head, Body, Writing, Closing };
    enum class TFraming { None, Fixed, Chunked, UntilClose };
    using TParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    // I/O thread
    void NewParser();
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
    // Runs action now when no worker holds the connection, else once the worker is done; false
    // when it was put off.
    bool WhenWorkerIdle(std::function<void()> action);

    // Worker: the chain and the response sink
    void RunChain(THttpRequest request, THttpRouteTicket ticket);
    void WorkerDone(bool broken);
    void SendHeaders(const THttpResponse& response) override;
    void SendBody(std::string_view data) override;
    void SendFile(int fd, uint64_t offset, uint64_t length) override;
    void Finish() override;
    void FlushOut();
    void WaitForIo(const std::function<void(std::function<void(boost::system::error_code)>)>& start);
    void SendFileOnIo(int fd, uint64_t offset, uint64_t length,
                      std::function<void(boost::system::error_code)> done);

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

    // Shared by the I/O thread and the worker
    std::mutex FStateLock;
    bool FWorkerBusy = false;
    std::function<void()> FPending;
    // Held while the worker writes to the descriptor and while the I/O thread closes it.
    std::mutex FSocketLock;
    bool FSocketClosed = false;

    // Worker state of the request in progress
    unsigned FVersion = 11;
    bool FKeepAlive = true;
    TFraming FFraming = TFraming::None;
    uint64_t FRemaining = 0;
    std::string FOut;
    bool* FFinished = nullptr; // the running chain's own flag: its answer went out whole
};
