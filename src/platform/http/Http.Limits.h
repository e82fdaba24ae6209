#pragma once

#include <chrono>
#include <cstddef>

// Protections of the listener. Each value guards against one way a client can hold the server's
// memory, connections or threads; the defaults follow what widely deployed servers use.

// One request line longer than this is answered 414: no legitimate URL of this system comes near it.
constexpr size_t HTTP_REQUEST_LINE_LIMIT = 8 * 1024;
// One header line longer than this is answered 431, so a single field cannot claim the whole head.
constexpr size_t HTTP_HEADER_LINE_LIMIT = 8 * 1024;
// The whole request head (line and headers) beyond this is answered 431: it bounds memory per connection.
constexpr size_t HTTP_HEADER_LIMIT = 32 * 1024;
// A request body beyond this is answered 413 without being read; service bodies are small JSON.
constexpr size_t HTTP_BODY_LIMIT = 1024 * 1024;
// A chunk-size line (size and extensions) longer than this is malformed; extensions carry nothing we use.
constexpr size_t HTTP_CHUNK_HEADER_LIMIT = 4 * 1024;
// Open connections per port beyond this are refused, so a flood cannot exhaust file descriptors; at
// the cap the connections that have waited longest for a request are closed to make room.
constexpr size_t HTTP_CONNECTION_LIMIT = 10000;
// Open connections from one client address beyond this are refused, so one client cannot take the
// whole cap from the others. A proxy in front counts as one address: raise it there.
constexpr size_t HTTP_CONNECTIONS_PER_ADDRESS = 512;
// The whole request head must arrive within this, or a slow client could hold a connection forever.
constexpr std::chrono::milliseconds HTTP_HEADER_TIMEOUT{60000};
// The longest pause between two reads of a request body.
constexpr std::chrono::milliseconds HTTP_BODY_TIMEOUT{60000};
// An idle keep-alive connection is closed after this; it costs a descriptor, never a thread.
constexpr std::chrono::milliseconds HTTP_IDLE_TIMEOUT{75000};
// A client that takes no part of the response for this long is dropped, freeing the worker that writes.
constexpr std::chrono::milliseconds HTTP_SEND_TIMEOUT{60000};
// How long a dispatcher that stops waits for the requests in progress before releasing them.
constexpr std::chrono::milliseconds HTTP_STOP_TIMEOUT{20000};

// The limits one listening port applies; the port takes them from the dispatcher that opens it.
struct THttpLimits {
    size_t RequestLineLimit = HTTP_REQUEST_LINE_LIMIT;
    size_t HeaderLineLimit = HTTP_HEADER_LINE_LIMIT;
    size_t HeaderLimit = HTTP_HEADER_LIMIT;
    size_t BodyLimit = HTTP_BODY_LIMIT;
    size_t ChunkHeaderLimit = HTTP_CHUNK_HEADER_LIMIT;
    size_t ConnectionLimit = HTTP_CONNECTION_LIMIT;
    size_t ConnectionsPerAddress = HTTP_CONNECTIONS_PER_ADDRESS;
    std::chrono::milliseconds HeaderTimeout = HTTP_HEADER_TIMEOUT;
    std::chrono::milliseconds BodyTimeout = HTTP_BODY_TIMEOUT;
    std::chrono::milliseconds IdleTimeout = HTTP_IDLE_TIMEOUT;
    std::chrono::milliseconds SendTimeout = HTTP_SEND_TIMEOUT;
    std::chrono::milliseconds StopTimeout = HTTP_STOP_TIMEOUT;
};
