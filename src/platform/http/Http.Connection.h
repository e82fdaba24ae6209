#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/Http.ConnectionWork.h"
#include "platform/http/Http.Deadline.h"
#include "platform/http/Http.EvictionRank.h"
#include "platform/http/Http.Limits.h"
#include "platform/http/Http.Output.h"
#include "platform/http/Http.ResponseWriter.h"
#include "platform/http/Http.RouteTable.h"
#include "platform/http/Http.Stream.h"

// One accepted connection. On its I/O thread it reads and parses requests one after another and
// answers what never reaches a chain (malformed requests, no route). A routed request runs its chain
// where its route says: a chain that may block runs on a worker, and meanwhile the I/O thread already
// reads the next request, but acts on it (runs it, refuses it, closes) only once the worker is done,
// so answers go out in request order; a chain that never blocks runs right here on the I/O thread.
// The chain's response goes through a THttpResponseWriter, which does the framing, into the
// connection's THttpOutput (Http.Output), its output half: bytes go straight to the socket while it
// takes them. When the client is slow to read, a worker waits for the I/O thread to write the rest
// (under the send timeout); on the I/O thread the rest is kept and written once the chain has returned.
class THttpConnection : public std::enable_shared_from_this<THttpConnection> {
public:
    // tls: the certificate pair of an https port, none for http; routes: the table of the port that
    // accepted the connection; closed runs when the connection is gone.
    THttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const THttpTlsContext> tls,
                    std::shared_ptr<const THttpRouteTable> routes, const THttpLimits& limits,
                    std::function<void()> closed);
    ~THttpConnection();
    void Start();
    // From any thread: close now when idle, else once the answer in progress is written.
    void Shutdown();
    // How little progress the connection has made, for the choice of the one to close at the cap
    // (see THttpEvictionRank).
    int64_t EvictionRank() const { return FRank.Value(); }
    // From any thread: closes the connection to make room for another client, unless by the time
    // its I/O thread looks a chain is making its answer.
    void Evict();
    // The connections of the process that are open now.
    static size_t Live();

private:
    enum class TPhase { Idle, Head, Body, Writing, Closing };
    // I/O thread
    // idle: nothing is in progress on the connection from now on (no answer is being made); false
    // for the read ahead while a worker answers, which leaves the idle mark to the worker.
    void NewParser(bool idle = true);
    // The connection's work (its buffer, parser, request), taken from the thread's pool when it
    // has none; it has none only while it waits for a request.
    THttpConnectionWork& Work();
    // Waiting for the next request with nothing read and no chain running: the work goes back to
    // the pool until bytes come.
    void ReleaseWorkIfIdle();
    // A head begins: its parser, in the work.
    void StartHead();
    using TStall = THttpEvictionRank::TStall;
    // Idle between requests, or before the first one the start of an incomplete request.
    void MarkIdle();
    // Moves the head's deadline sooner when the connections have filled up since it began.
    void ShortenHeadDeadline();
    // The TLS handshake before the first request, within the head's time.
    void StartTls();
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
    // Runs when the time the current phase has (FDeadline) passes.
    void OnTimeout();
    // Runs action now when no chain holds the connection, else once the chain is done; false when
    // it was put off. The action takes no hold on the connection (it captures this): one kept in
    // FPending would keep the connection alive by itself.
    template <class TAction> bool WhenWorkerIdle(TAction&& action);
    void RunInline(THttpRequest& request, THttpRouteTicket& ticket);
    void InlineDone(bool broken);

    // The chain and its answer, on the worker or the I/O thread: false when the answer did not go
    // out whole.
    bool RunChain(THttpRequest& request, const THttpRoute& route);
    void RunOnWorker(THttpRequest& request, THttpRouteTicket& ticket);
    // True when the connection is idle now, nothing waiting for the chain.
    bool WorkerDone(bool broken);

    THttpStream FStream;
    THttpDeadline FDeadline;
    // What the chains write; it shuts and closes the stream.
    THttpOutput FOutput;
    std::shared_ptr<const THttpRouteTable> FRoutes;
    const THttpLimits FLimits;
    std::function<void()> FClosed;
    std::string FRemoteIp;

    // I/O thread state
    // Kept while a request is read or answered, and while a worker answers (which writes into its
    // AnswerBuffer); back in the pool while the connection waits for the next request.
    std::unique_ptr<THttpConnectionWork> FWork;
    // Refuses chunk extensions past the limit; the parser keeps a reference to it.
    std::function<void(uint64_t, std::string_view, boost::system::error_code&)> FChunkCheck;
    TPhase FPhase = TPhase::Idle;
    bool FReading = false;
    bool FFirstRequest = true;
    size_t FHeadBytes = 0;
    size_t FHeadFieldCount = 0;
    unsigned FLeadingEmptyLines = 0;
    using TClock = std::chrono::steady_clock;
    std::atomic<bool> FShutdown{false};
    THttpEvictionRank FRank;
    TClock::time_point FHeadStarted;
    // The first head's time began with the connection (the TLS handshake counts in it).
    bool FHeadTimedFromStart = false;
    // A chain on the I/O thread whose output waits for the socket: its route's hold.
    THttpRouteTicket FInlineTicket;

    // Shared by the I/O thread and the worker
    std::mutex FStateLock;
    bool FWorkerBusy = false;       // a chain holds the connection, on a worker or the I/O thread
    std::function<void()> FPending; // what waits for the chain; never holds the connection

    // The request in progress
    unsigned FVersion = 11;
    bool FKeepAlive = true;
};
