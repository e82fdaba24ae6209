#include "platform/http/Http.Connection.h"

#include <tuple>

#include <malloc.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/Http.Address.h"
#include "platform/http/Http.Failure.h"
#include "platform/http/Http.HeadCheck.h"
#include "platform/http/Http.RequestTarget.h"
#include "platform/http/Http.Runtime.h"
#include "platform/os/Os.Text.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// How long a connection that refused a request keeps reading (and dropping) what the client still
// sends, so that closing does not reset the connection before the client has read the refusal.
constexpr std::chrono::milliseconds LINGER_TIMEOUT{2000};
constexpr size_t READ_SIZE = 16 * 1024;
// Empty lines ignored before a request line; a few cover every client that sends them by mistake.
constexpr unsigned LEADING_EMPTY_LINES = 4;
std::atomic<size_t> gLiveConnections{0};
// The body of the answer to plain http sent to a TLS port.
constexpr std::string_view PLAIN_HTTP_ON_TLS_PORT = "This port speaks https: send the request over TLS.\n";

// After a wave of connections has closed, the memory they freed goes back to the system: the
// allocator keeps it otherwise (in each I/O thread's arena, between blocks still in use). Once the
// connections open fell to half of their peak since the last time, with a peak of at least
// TRIM_PEAK, malloc_trim releases the free pages of every arena; a steady load never trims.
constexpr size_t TRIM_PEAK = 1024;
std::atomic<size_t> PeakConnections{0};

void NotePeak(size_t live) {
    size_t peak = PeakConnections.load(std::memory_order_relaxed);
    while (live > peak && !PeakConnections.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void ReturnFreedMemory(size_t live) {
    size_t peak = PeakConnections.load(std::memory_order_relaxed);
    if (peak < TRIM_PEAK || live > peak / 2) return;
    // One thread trims; the peak starts over from what is open now.
    if (!PeakConnections.compare_exchange_strong(peak, live, std::memory_order_relaxed)) return;
    ::malloc_trim(0);
}

std::string ClientIp(const asio::ip::tcp::socket& socket) {
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "";
    return UnmappedAddress(endpoint.address()).to_string();
}

int StatusOfParseError(const error_code& ec) {
    if (ec == http::error::header_limit) return 431;
    if (ec == http::error::body_limit) return 413;
    return 400;
}

// The answer for a server that has left its port while the port still serves others.
std::string StoppedAnswer(const THttpRoute& route, bool head) {
    return SimpleAnswer(503, false, route.StoppedContentType, route.StoppedBody, head);
}

} // namespace

THttpConnection::THttpConnection(asio::ip::tcp::socket socket, std::shared_ptr<const THttpTlsContext> tls,
                                 std::shared_ptr<const THttpRouteTable> routes, const THttpLimits& limits,
                                 std::function<void()> closed)
    : FStream(std::move(socket), std::move(tls)),
      FDeadline(
          FStream.Executor(), [this]() -> std::shared_ptr<void> { return shared_from_this(); },
          [this] { OnTimeout(); }),
      FOutput(FStream, limits.SendTimeout,
              {.Waiting = [this] { FRank.MarkStalled(TStall::Reading); },
               .WaitEnded = [this] { FRank.MarkBusy(); },
               .TimedOut = [this] { Close(); },
               .KeepAlive = [this]() -> std::shared_ptr<void> { return shared_from_this(); }}),
      FRoutes(std::move(routes)), FLimits(limits), FClosed(std::move(closed)) {
    NotePeak(++gLiveConnections);
}

THttpConnection::~THttpConnection() {
    size_t live = --gLiveConnections;
    if (FClosed) FClosed();
    ReturnFreedMemory(live);
}

void THttpConnection::Start() {
    error_code ec;
    FStream.Socket().set_option(asio::ip::tcp::no_delay(true), ec);
    FStream.Socket().non_blocking(true, ec);
    FRemoteIp = ClientIp(FStream.Socket());
    asio::post(FStream.Executor(), [self = shared_from_this()] {
        self->NewParser();
        if (self->FStream.Secure()) return self->StartTls();
        self->Parse();
    });
}

void THttpConnection::StartTls() {
    // The head's time runs from here: a client that stops halfway through the handshake is closed
    // when it is up, like one that stops halfway through its head.
    FHeadStarted = TClock::now();
    FHeadTimedFromStart = true;
    FStream.AsyncHandshake([self = shared_from_this()](error_code ec) {
        if (self->FPhase == TPhase::Closing) return;
        if (!ec) return self->Parse();
        if (ec != THttpStream::PlainHttpError()) return self->Close();
        // Plain http on a TLS port: told so in plain text, then closed.
        self->FStream.DropTls();
        self->FPhase = TPhase::Writing;
        self->Work().IoWriting =
            SimpleAnswer(400, false, "text/plain; charset=utf-8", PLAIN_HTTP_ON_TLS_PORT);
        self->FDeadline.Arm(self->FLimits.SendTimeout);
        self->FStream.AsyncWrite(self->Work().IoWriting, {}, [self](error_code) { self->LingeringClose(); });
    });
}

void THttpConnection::Shutdown() {
    FShutdown = true;
    asio::post(FStream.Executor(), [self = shared_from_this()] {
        bool busy;
        {
            std::lock_guard guard(self->FStateLock);
            busy = self->FWorkerBusy;
        }
        // A worker or a write in progress ends the connection itself once its answer is out.
        if (!busy && self->FPhase != TPhase::Writing) self->Close();
    });
}

void THttpConnection::Evict() {
    // Taken off the candidates at once, so that it is chosen only once.
    FRank.MarkBusy();
    asio::post(FStream.Executor(), [self = shared_from_this()] {
        bool busy;
        {
            std::lock_guard guard(self->FStateLock);
            busy = self->FWorkerBusy;
        }
        // A chain that waits for the client to read is cut off with it; one that is still making
        // its answer is left alone.
        if (busy && !self->FOutput.WaitingForClient()) return;
        self->Close();
    });
}

size_t THttpConnection::Live() {
    return gLiveConnections.load(std::memory_order_relaxed);
}

void THttpConnection::MarkIdle() {
    FRank.MarkStalled(FFirstRequest ? TStall::Incomplete : TStall::Idle);
}

void THttpConnection::ShortenHeadDeadline() {
    FDeadline.Shorten(FHeadStarted + HeadTimeout(FLimits, Live()));
}

template <class TAction> bool THttpConnection::WhenWorkerIdle(TAction&& action) {
    {
        std::lock_guard guard(FStateLock);
        if (FWorkerBusy) {
            // Kept for later without a hold on the connection: the chain's hold keeps it, and
            // WorkerDone takes one when it runs the action. Held here, it would keep the connection
            // for ever when the chain ends it (FPending is not run then).
            FPending = std::forward<TAction>(action);
            return false;
        }
    }
    action();
    return true;
}

// ---- I/O thread ----

THttpConnectionWork& THttpConnection::Work() {
    if (!FWork) FWork = THttpConnectionWorkPool::Take();
    return *FWork;
}

void THttpConnection::ReleaseWorkIfIdle() {
    if (!FWork || FPhase != TPhase::Idle || FWork->Buffer.size() != 0 || FOutput.HasQueued()) return;
    {
        std::lock_guard guard(FStateLock);
        if (FWorkerBusy) return;
    }
    THttpConnectionWorkPool::Give(std::move(FWork));
}

void THttpConnection::NewParser(bool idle) {
    // Not idle: a read ahead while a worker answers. The mark was taken off when the head began,
    // and the worker may have put it back already when it finished.
    if (idle) MarkIdle();
    // The parser itself is made when the head's first bytes come (StartHead), in the work the
    // connection holds by then.
    if (FWork) FWork->Parser.reset();
    if (!FChunkCheck) {
        size_t extensionLimit = FLimits.ChunkHeaderLimit;
        FChunkCheck = [extensionLimit](uint64_t, std::string_view extensions, error_code& ec) {
            if (extensions.size() > extensionLimit) ec = http::error::bad_chunk_extension;
        };
    }
    FPhase = TPhase::Idle;
    FHeadBytes = 0;
    FLeadingEmptyLines = 0;
    FDeadline.Arm(FFirstRequest ? HeadTimeout(FLimits, Live()) : FLimits.IdleTimeout);
}

void THttpConnection::StartHead() {
    THttpConnectionWork& work = Work();
    work.Parser.emplace(std::piecewise_construct, std::make_tuple(),
                        std::make_tuple(THttpHeadAllocator<char>(work.HeadArena)));
    work.Parser->header_limit(static_cast<uint32_t>(FLimits.HeaderLimit));
    work.Parser->body_limit(FLimits.BodyLimit);
    work.Parser->on_chunk_header(FChunkCheck);
}

void THttpConnection::ReadMore() {
    if (FReading) return;
    FReading = true;
    if (FPhase == TPhase::Idle && (!FWork || FWork->Buffer.size() == 0)) {
        // Waiting for a request: the connection holds no work (read buffer, parser, request) until
        // bytes come, so idle keep-alive connections cost little memory; one that waits while a
        // worker still answers gives it back once the worker is done (WorkerDone). The wait reads
        // nothing, so it also saves the read that would find nothing yet.
        ReleaseWorkIfIdle();
        FStream.AsyncWaitReadable([self = shared_from_this()](error_code ec) {
            if (ec) return self->OnRead(ec, 0);
            size_t bytes = self->FStream.ReadSome(self->Work().Buffer.prepare(READ_SIZE), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                self->FReading = false;
                return self->ReadMore();
            }
            self->OnRead(ec, bytes);
        });
        return;
    }
    FStream.AsyncReadSome(
        Work().Buffer.prepare(READ_SIZE),
        [self = shared_from_this()](error_code ec, size_t bytes) { self->OnRead(ec, bytes); });
}

void THttpConnection::OnRead(error_code ec, size_t bytes) {
    FReading = false;
    if (FPhase == TPhase::Closing) {
        // Lingering: what still comes is dropped until the client closes or the time is up.
        if (FWork) FWork->Buffer.clear();
        if (ec) return Close();
        return ReadMore();
    }
    if (ec) {
        // The answer in progress still goes out before the connection ends.
        WhenWorkerIdle([this] { Close(); });
        return;
    }
    Work().Buffer.commit(bytes);
    Parse();
}

void THttpConnection::Parse() {
    if (FPhase == TPhase::Closing || FPhase == TPhase::Writing) return;
    if (FShutdown && FPhase == TPhase::Idle) {
        WhenWorkerIdle([this] { Close(); });
        return;
    }
    if (!FWork || FWork->Buffer.size() == 0) return ReadMore();
    if (FPhase == TPhase::Idle && !SkipLeadingEmptyLines()) return ReadMore();
    // The first byte of a request starts the time it has to send its whole head; a head that comes
    // whole in this call needs no timer of its own.
    bool starting = FPhase == TPhase::Idle;
    // After a TLS handshake the first head goes on in the time that began with the connection.
    bool armHead = starting && !FHeadTimedFromStart;
    if (starting) {
        FPhase = TPhase::Head;
        if (!FHeadTimedFromStart) FHeadStarted = TClock::now();
        FHeadTimedFromStart = false;
        FRank.MarkStalled(TStall::Incomplete);
        StartHead();
    }
    error_code ec;
    if (FPhase == TPhase::Head) {
        size_t used = Work().Parser->put(Work().Buffer.data(), ec);
        Work().Buffer.consume(used);
        // The parser takes the head line by line, so the size of the whole head is counted here.
        FHeadBytes += used;
        if (ec == http::error::need_more) {
            if (armHead)
                FDeadline.Arm(HeadTimeout(FLimits, Live()));
            else
                ShortenHeadDeadline();
            std::string_view pending(static_cast<const char*>(Work().Buffer.data().data()),
                                     Work().Buffer.size());
            // Until the request line is taken, what is pending starts with it; after that, with a header
            // line.
            size_t lineLimit = FHeadBytes == 0 ? FLimits.RequestLineLimit : FLimits.HeaderLineLimit;
            if (pending.size() > lineLimit &&
                pending.substr(0, lineLimit).find('\n') == std::string_view::npos)
                return Refuse(FHeadBytes == 0 ? 414 : 431);
            if (FHeadBytes + pending.size() > FLimits.HeaderLimit) return Refuse(431);
            return ReadMore();
        }
        if (ec) return Refuse(StatusOfParseError(ec));
        if (FHeadBytes > FLimits.HeaderLimit) return Refuse(431);
        if (!HeadReady()) return;
    }
    if (!Work().Parser->is_done()) {
        size_t used = Work().Parser->put(Work().Buffer.data(), ec);
        Work().Buffer.consume(used);
        if (ec == http::error::need_more) {
            // What the parser leaves unread is a chunk-size line or trailer that is not complete yet.
            if (Work().Buffer.size() > FLimits.ChunkHeaderLimit) return Refuse(400);
            FDeadline.Arm(FLimits.BodyTimeout);
            return ReadMore();
        }
        if (ec) return Refuse(StatusOfParseError(ec));
        if (!Work().Parser->is_done()) return ReadMore();
    }
    WhenWorkerIdle([this] { Dispatch(); });
}

// Drops the empty lines a client may send before a request line (one that ends a body with CR LF,
// say), up to LEADING_EMPTY_LINES; past them the parser refuses the request. False when what is
// read so far is only the start of such a line.
bool THttpConnection::SkipLeadingEmptyLines() {
    while (Work().Buffer.size() > 0) {
        std::string_view pending(static_cast<const char*>(Work().Buffer.data().data()), Work().Buffer.size());
        if (pending.front() != '\r' || FLeadingEmptyLines == LEADING_EMPTY_LINES) return true;
        if (pending.size() == 1) return false;
        if (pending[1] != '\n') return true;
        Work().Buffer.consume(2);
        ++FLeadingEmptyLines;
    }
    return false;
}

// Checks a head just parsed; false when it was refused or a 100 Continue goes out first.
bool THttpConnection::HeadReady() {
    const auto& message = Work().Parser->get();
    // The whole head may have come in one read, past the incremental check in Parse.
    if (message.method_string().size() + message.target().size() + 10 > FLimits.RequestLineLimit) {
        Refuse(414);
        return false;
    }
    // The request's fields, kept for Dispatch, which adds only the trailer fields a chunked body
    // brings. They are written over those of the request before, in the room those had.
    THttpHeaders& headers = Work().Request.Headers;
    FHeadFieldCount = 0;
    for (const auto& field : message) {
        if (field.name_string().size() + field.value().size() + 2 > FLimits.HeaderLineLimit) {
            headers.Truncate(FHeadFieldCount);
            Refuse(431);
            return false;
        }
        headers.SetAt(FHeadFieldCount++, field.name_string(), field.value());
    }
    headers.Truncate(FHeadFieldCount);
    if (int status =
            CheckRequestHead(message.method_string(), message.target(), message.version(), headers)) {
        Refuse(status);
        return false;
    }
    Work().Parser->eager(true);
    FPhase = TPhase::Body;
    if (!Work().Parser->is_done()) FDeadline.Arm(FLimits.BodyTimeout);
    // A client that waits for leave to send its body hears at once that it may go ahead.
    auto expect = headers.Get("Expect");
    if (expect && SameText(*expect, "100-continue") && message.version() >= 11 && !Work().Parser->is_done() &&
        Work().Buffer.size() == 0) {
        WhenWorkerIdle([this] {
            auto self = shared_from_this();
            self->FPhase = TPhase::Writing;
            self->Work().IoWriting = "HTTP/1.1 100 Continue\r\n\r\n";
            self->FStream.AsyncWrite(self->Work().IoWriting, {}, [self](error_code ec) {
                if (ec) return self->Close();
                self->FPhase = TPhase::Body;
                self->FDeadline.Arm(self->FLimits.BodyTimeout);
                self->Parse();
            });
        });
        return false;
    }
    return true;
}

void THttpConnection::Dispatch() {
    FRank.MarkBusy();
    auto message = Work().Parser->release();
    Work().Parser.reset();
    FFirstRequest = false;
    // Every member is set anew: the request before may have left its values (or, handed to a
    // worker, moved-from ones) here.
    THttpRequest& request = Work().Request;
    request.Method.assign(message.method_string());
    SplitTarget(message.target(), request);
    request.Protocol = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    request.Scheme = FStream.Secure() ? "https" : "http";
    request.RemoteIp = FRemoteIp;
    size_t index = 0;
    for (const auto& field : message)
        if (index++ >= FHeadFieldCount) request.Headers.Add(field.name_string(), field.value());
    const std::string* length = request.Headers.Find("Content-Length");
    request.ContentLength = length ? ParseContentLength(*length) : -1;
    request.Body = std::move(message.body());
    request.PrefixSegmentCount = 0;
    bool keepAlive = message.keep_alive() && !FShutdown;
    RouteSegmentsInto(request.RawPath, Work().RouteSegments);
    // Lent: this thread reads no route table before the ticket is kept or released.
    auto ticket = FRoutes->Lend(Work().RouteSegments);
    if (!ticket) return WriteThen(SimpleAnswer(404, keepAlive), keepAlive);
    if (ticket.Route().Stopped)
        return WriteThen(StoppedAnswer(ticket.Route(), request.Method == "HEAD"), false);
    request.PrefixSegmentCount = ticket.Route().Segments.size();
    FVersion = message.version();
    FKeepAlive = keepAlive;
    {
        std::lock_guard guard(FStateLock);
        FWorkerBusy = true;
    }
    if (!ticket.Route().RunsOnWorker(request)) return RunInline(request, ticket);
    ticket.Keep();
    THttpRuntime::Instance().RunOnWorker([self = shared_from_this(), request = std::move(request),
                                          ticket = std::make_shared<THttpRouteTicket>(std::move(
                                              ticket))]() mutable { self->RunOnWorker(request, *ticket); });
    if (!keepAlive) {
        // Nothing more is read; the worker ends the connection once its answer is out.
        FPhase = TPhase::Writing;
        FDeadline.Clear();
        return;
    }
    // Read ahead: the next request is parsed while this one runs.
    NewParser(false);
    Parse();
}

void THttpConnection::RunInline(THttpRequest& request, THttpRouteTicket& ticket) {
    FOutput.SetInline(true);
    bool finished = RunChain(request, ticket.Route());
    FOutput.SetInline(false);
    // The request stays for the next one to be written over; its body need not wait with it.
    std::string().swap(request.Body);
    if (!FOutput.HasQueued()) {
        ticket.Release();
        return InlineDone(!finished);
    }
    // The rest goes out as the client reads it; the request counts as in progress until then.
    ticket.Keep();
    FInlineTicket = std::move(ticket);
    FPhase = TPhase::Writing;
    FDeadline.Clear();
    FOutput.WriteQueued([self = shared_from_this(), finished](error_code ec) {
        self->FInlineTicket.Release();
        self->InlineDone(ec || !finished);
    });
}

void THttpConnection::InlineDone(bool broken) {
    bool next = !broken && FKeepAlive && !FShutdown;
    WorkerDone(broken);
    if (!next) {
        FPhase = TPhase::Writing;
        FDeadline.Clear();
        return;
    }
    NewParser();
    // A request that already waits in the buffer is taken up in a handler of its own, so that a
    // long pipeline does not nest one request inside the other.
    if (Work().Buffer.size() == 0) return Parse();
    asio::post(FStream.Executor(), [self = shared_from_this()] { self->Parse(); });
}

void THttpConnection::Refuse(int status) {
    WhenWorkerIdle([this, status] {
        auto self = shared_from_this();
        self->FPhase = TPhase::Writing;
        self->Work().IoWriting = SimpleAnswer(status, false);
        self->FDeadline.Arm(self->FLimits.SendTimeout);
        self->FStream.AsyncWrite(self->Work().IoWriting, {}, [self](error_code) { self->LingeringClose(); });
    });
}

// Writes an answer made on this thread, then goes on with the next request or closes.
void THttpConnection::WriteThen(std::string data, bool keepAlive) {
    FPhase = TPhase::Writing;
    Work().IoWriting = std::move(data);
    FDeadline.Arm(FLimits.SendTimeout);
    FStream.AsyncWrite(Work().IoWriting, {}, [self = shared_from_this(), keepAlive](error_code ec) {
        if (ec) return self->Close();
        if (!keepAlive || self->FShutdown) return self->LingeringClose();
        self->NewParser();
        self->Parse();
    });
}

void THttpConnection::LingeringClose() {
    if (FPhase == TPhase::Closing) return;
    FPhase = TPhase::Closing;
    // Nothing is left to answer: first to go when room is needed.
    FRank.MarkStalled(TStall::Incomplete, 1);
    if (!FOutput.ShutdownSend()) return;
    // In the closing phase the timeout closes.
    FDeadline.Arm(LINGER_TIMEOUT);
    Work().Buffer.clear();
    ReadMore();
}

void THttpConnection::Close() {
    FPhase = TPhase::Closing;
    FRank.MarkBusy();
    FDeadline.Cancel();
    FOutput.Close();
    // Nothing more is read or answered: the work serves another connection (a wave of closes then
    // makes and frees none), unless a chain still writes into it.
    bool busy;
    {
        std::lock_guard guard(FStateLock);
        busy = FWorkerBusy;
    }
    if (!busy) THttpConnectionWorkPool::Give(std::move(FWork));
}

void THttpConnection::OnTimeout() {
    {
        std::lock_guard guard(FStateLock);
        // The time of the next request starts over while the answer before it is still being made.
        if (FWorkerBusy && FPhase != TPhase::Writing && FPhase != TPhase::Closing) {
            FDeadline.Rearm();
            return;
        }
    }
    switch (FPhase) {
    case TPhase::Head:
    case TPhase::Body:
        return Refuse(408);
    default:
        return Close();
    }
}

// ---- the chain, on a worker or the I/O thread ----

bool THttpConnection::RunChain(THttpRequest& request, const THttpRoute& route) {
    THttpResponseWriter writer(FOutput, FVersion, FKeepAlive, FShutdown, &FWork->AnswerBuffer);
    bool head = request.Method == "HEAD";
    try {
        THttpResponse response(writer, head);
        // Every step sets the status it answers with; one that sets none answers 400.
        response.SetStatusCode(400);
        THttpContext context{request, response, {}};
        try {
            RunMiddlewareChain(route.Steps, route.Handler, context);
            response.Complete();
        } catch (...) {
            if (response.HeadersSent())
                throw EHttpClientGone("The answer failed after its headers were sent");
            const THttpFailureAnswer answer =
                FailureAnswer(DescribeCurrentFailure(), THttpFailureForm::Plain500);
            response.Headers().Clear();
            WriteFailureAnswer(response, answer);
            response.Complete();
        }
    } catch (...) {
        // Headers already out, the client gone, or the failure answer itself failed: all that is
        // left is to end the connection.
    }
    FKeepAlive = writer.ConnectionContinues();
    return writer.Finished();
}

void THttpConnection::RunOnWorker(THttpRequest& request, THttpRouteTicket& ticket) {
    bool finished = RunChain(request, ticket.Route());
    // The request counts as in progress until its answer is written.
    ticket.Release();
    // The I/O thread kept the work while the chain wrote into it: it goes back to the pool now,
    // unless the next request has begun meanwhile.
    if (WorkerDone(!finished))
        asio::post(FStream.Executor(), [self = shared_from_this()] { self->ReleaseWorkIfIdle(); });
}

bool THttpConnection::WorkerDone(bool broken) {
    auto self = shared_from_this();
    if (broken || !FKeepAlive || FShutdown) {
        // The connection ends here; the chain keeps its hold so that nothing read ahead runs.
        {
            std::lock_guard guard(FStateLock);
            FPending = nullptr;
        }
        if (broken)
            asio::post(FStream.Executor(), [self] { self->Close(); });
        else
            asio::post(FStream.Executor(), [self] { self->LingeringClose(); });
        return false;
    }
    std::function<void()> pending;
    {
        std::lock_guard guard(FStateLock);
        FWorkerBusy = false;
        pending = std::move(FPending);
        FPending = nullptr;
        // Nothing read ahead: the connection waits for its next request. (A request begun in the
        // meantime is caught by Evict, which looks again on the I/O thread.)
        if (!pending) MarkIdle();
    }
    if (!pending) return true;
    asio::post(FStream.Executor(), [self, pending = std::move(pending)] { pending(); });
    return false;
}
