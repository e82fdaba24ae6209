#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/Http.Response.h"
#include "platform/http/Http.Sinks.h"

// The HTTP/1.x framing of one response: the status line and headers the client sees, then the body
// with a fixed length, in chunks, or until the connection closes; nothing after the head for HEAD
// requests and for statuses that carry no body. Collects small writes so that a small answer goes
// out in one piece.
class THttpResponseWriter : public IHttpResponseSink {
public:
    // version: the request's, 10 or 11. keepAlive: whether the request lets the connection carry
    // another one. stopping: set when the server stops; an answer begun after that closes.
    // buffer: where the writer collects its bytes, kept by the caller from one answer to the next
    // so that its room is made once (empty when given; the writer leaves it empty); none: a buffer
    // of the writer's own.
    THttpResponseWriter(IHttpByteSink& out, unsigned version, bool keepAlive,
                        const std::atomic<bool>& stopping, std::string* buffer = nullptr);
    ~THttpResponseWriter() override;

    void SendHeaders(const THttpHead& head) override;
    void SendBody(std::string_view data) override;
    void SendFile(int fd, uint64_t offset, uint64_t length, const THttpKeep& keep) override;
    void Finish() override;

    // Whether the connection may carry another request once this answer is out.
    bool ConnectionContinues() const { return FKeepAlive; }
    // Whether the answer went out whole.
    bool Finished() const { return FFinished; }

private:
    enum class TFraming { None, Fixed, Chunked, UntilClose };
    void Flush();
    // What is collected, then data, handed to the sink at once.
    void SendPendingWith(std::string_view data);

    IHttpByteSink& FOut;
    unsigned FVersion;
    bool FKeepAlive;
    const std::atomic<bool>& FStopping;
    TFraming FFraming = TFraming::None;
    uint64_t FRemaining = 0;
    std::string FOwnPending;
    std::string& FPending;
    bool FFinished = false;
};

// An answer the connection makes itself (a refusal, a 404 for an unregistered path, a 503 for a
// server that left its port): bodiless unless a body is given; head leaves the body out.
std::string SimpleAnswer(int status, bool keepAlive, std::string_view contentType = {},
                         std::string_view body = {}, bool head = false);
