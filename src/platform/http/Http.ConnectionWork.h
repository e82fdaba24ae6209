#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/Http.HeadArena.h"
#include "platform/http/Http.Request.h"

// What a connection needs only while it reads and answers a request: its read buffer, the head's
// arena and parser, the request it fills, the route segments and the room its answers are made in.
// An idle keep-alive connection holds none of it: it takes one from its I/O thread's pool when the
// next request's first bytes can be read and gives it back when it waits again, so the connections
// that are busy at a time share a few (warm, their room already made) and thousands of idle ones
// cost only the connection itself.
struct THttpConnectionWork {
    THttpConnectionWork();
    ~THttpConnectionWork();
    THttpConnectionWork(const THttpConnectionWork&) = delete;
    THttpConnectionWork& operator=(const THttpConnectionWork&) = delete;
    // The works of the process, in use or pooled: what idle connections would hold if they kept
    // theirs (a work is made only when a thread's pool is empty, so a steady load makes none).
    static size_t Alive();

    using TParser =
        boost::beast::http::request_parser<boost::beast::http::string_body, THttpHeadAllocator<char>>;

    boost::beast::flat_buffer Buffer;
    // Where the parser keeps the head's fields; it outlives the parser and the messages it gives.
    THttpHeadArena HeadArena;
    std::optional<TParser> Parser;
    // The request being read: the connection puts the head's fields in, then the rest. A chain on
    // the I/O thread takes it where it is, a worker's is moved out; either way the next request is
    // written over it.
    THttpRequest Request;
    // The request's path as routing compares it, written over for each request.
    std::vector<std::string> RouteSegments;
    // Where the chain's writer collects the answer's bytes; one chain at a time uses it.
    std::string AnswerBuffer;
    // An answer the I/O thread writes itself (a refusal, a 404, 100 Continue).
    std::string IoWriting;
};

// The pool of the calling thread: Take gives a work from it (a new one when it is empty), Give puts
// one back, or frees it when the pool holds enough already (those of connections that were busy
// at once beyond what the thread usually has in flight). What a work holds for one answer only
// (a large body, a large read buffer) is let go when it comes back.
class THttpConnectionWorkPool {
public:
    static std::unique_ptr<THttpConnectionWork> Take();
    static void Give(std::unique_ptr<THttpConnectionWork> work);
};
