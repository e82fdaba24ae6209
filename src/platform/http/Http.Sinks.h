#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/Http.Headers.h"
#include "platform/os/Os.Exception.h"

// The two places an answer's bytes pass on their way out, each an interface that the layer above
// writes to and the one below implements: the response (Http.Response) hands its head and body to
// an IHttpResponseSink, the response writer (Http.ResponseWriter), which frames them and hands the
// bytes to an IHttpByteSink, the connection's output (Http.Output). Declared here, apart from all
// three, so that each depends on this header and none on the one that uses it.

// What keeps a borrowed file descriptor open (and whatever goes with it, such as a lock) while its
// bytes go out; empty when the descriptor is the caller's for the call alone.
using THttpKeep = std::shared_ptr<const void>;

// An answer's head as it goes out, once the response-headers hooks have run: valid for the call
// it is handed to.
struct THttpHead {
    int StatusCode;
    std::string_view StatusReason;
    int64_t ContentLength; // the Content-Length field as a number, -1 when there is none
    const THttpHeaders& Headers;
    bool HeadRequest; // the answer to a HEAD request: the head alone goes out
};

// The client closed its connection or stopped reading; the response cannot be delivered.
class EHttpClientGone : public Exception {
public:
    explicit EHttpClientGone(std::string message) : Exception(std::move(message), "EHttpClientGone") {}
};

// Where a response goes once its headers are final: the connection, or a buffer in tests.
// Calls come from the worker thread that runs the request. SendBody may block while the client is
// slow to read; it throws EHttpClientGone when the client has gone away.
class IHttpResponseSink {
public:
    virtual ~IHttpResponseSink() = default;
    virtual void SendHeaders(const THttpHead& head) = 0;
    virtual void SendBody(std::string_view data) = 0;
    // The body straight from an open file (sendfile), when no filter changes the bytes; keep, when
    // given, holds fd open for as long as its bytes may still go out.
    virtual void SendFile(int fd, uint64_t offset, uint64_t length, const THttpKeep& keep) = 0;
    virtual void Finish() = 0;
};

// Where a response writer's bytes go: a connection's socket, or a buffer in tests. Both calls
// throw EHttpClientGone when the bytes can no longer be delivered.
class IHttpByteSink {
public:
    virtual ~IHttpByteSink() = default;
    virtual void WriteBytes(std::string_view data) = 0;
    // head, then body: what two WriteBytes calls would write; a sink may send both in one go, so
    // that a large body need not be copied behind its head first.
    virtual void WriteGathered(std::string_view head, std::string_view body) = 0;
    // length bytes of the open file fd from offset; fd stays the caller's. With keep, a sink that
    // sends the rest later holds keep (and fd) instead of a descriptor of its own.
    virtual void WriteFile(int fd, uint64_t offset, uint64_t length, const THttpKeep& keep) = 0;
};
