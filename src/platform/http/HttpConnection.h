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

#include "platform/http/HttpListener.h"
#include "platform/http/HttpResponse.h"

// One accepted connection. On its I/O strand it reads and parses requests one after another
// (pipelined ones in order), answers what never reaches a chain (malformed requests, no route),
// and writes what a worker's response hands it. A request that is routed runs its chain on a
// worker; the connection reads nothing more until that answer is written. As the response's
// sink it is called on the worker, and every write it makes goes through the strand.
class THttpConnection : public std::enable_shared_from_this<THttpConnection>, private IHttpResponseSink {
public:
    THttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<THttpPortListener> listener);
    ~THttpConnection() override;
    void Start();
    // From any thread: close now when idle, else once the answer in progress is written.
    void Shutdown();

private:
    enum class TPhase { Idle, Head, Body, Busy, Closing };
    enum class TFraming { None, Fixed, Chunked, UntilClose };
    using TParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    // I/O strand
    void NewParser();
    void ReadMore();
    void OnRead(boost::system::error_code ec, size_t bytes);
    void Parse();
    bool HeadReady();
    void Dispatch();
    void Refuse(int status);
    void WriteThen(std::string data, bool keepAlive);
    void LingeringClose();
    void Close();
    void ArmTimer(std::chrono::milliseconds timeout);
    void OnTimeout();

    // Worker: the chain and the response sink
    void RunChain(THttpRequest request);
    void SendHeaders(const THttpResponse& response) override;
    void SendBody(std::string_view data) override;
    void SendFile(int fd, uint64_t offset, uint64_t length) override;
    void Finish() override;
    void FlushAndWait();
    void WaitForStrand(const std::function<void(std::function<void(boost::system::error_code)>)>& start);
    void SendFileOnStrand(int fd, uint64_t offset, uint64_t length,
                          std::function<void(boost::system::error_code)> done);

    boost::asio::ip::tcp::socket FSocket;
    boost::asio::steady_timer FTimer;
    std::shared_ptr<THttpPortListener> FListener;
    const THttpLimits& FLimits;
    std::string FRemoteIp;

    // I/O strand state
    boost::beast::flat_buffer FBuffer;
    std::optional<TParser> FParser;
    // Refuses chunk extensions past the limit; the parser keeps a reference to it.
    std::function<void(uint64_t, std::string_view, boost::system::error_code&)> FChunkCheck;
    TPhase FPhase = TPhase::Idle;
    bool FFirstRequest = true;
    bool FContinueSent = false;
    size_t FHeadBytes = 0;
    unsigned FTimerGeneration = 0;
    std::atomic<bool> FShutdown{false};

    // Worker state of the request in progress
    std::unique_ptr<THttpRouteTicket> FTicket;
    unsigned FVersion = 11;
    bool FKeepAlive = true;
    TFraming FFraming = TFraming::None;
    uint64_t FRemaining = 0;
    std::string FOut;
    std::string FWriting;
    bool* FFinished = nullptr; // the running chain's own flag: its answer was handed over whole
};
