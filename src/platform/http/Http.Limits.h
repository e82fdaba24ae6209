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
// the cap the connection that has made the least progress is closed to make room (see
// THttpPortListener). The descriptors the process may open lower the cap further (ConnectionCap).
constexpr size_t HTTP_CONNECTION_LIMIT = 10000;
// Descriptors kept for everything but client connections (database sessions, log files, the
// listening sockets, the event loop, files being read), with a sixteenth of the limit on top.
constexpr size_t HTTP_RESERVED_DESCRIPTORS = 128;
// Descriptors one client connection may hold at once: its socket and a file it is being sent.
constexpr size_t HTTP_DESCRIPTORS_PER_CONNECTION = 2;
// Open connections from one client address beyond this are refused, so one client cannot take the
// whole cap from the others. A proxy in front counts as one address: raise it there.
constexpr size_t HTTP_CONNECTIONS_PER_ADDRESS = 512;
// The whole request head must arrive within this, or a slow client could hold a connection forever.
// Past half the connection cap the time shrinks with the room left, down to the floor at the cap,
// so that slow heads cannot hold the connections while they fill up.
constexpr std::chrono::milliseconds HTTP_HEADER_TIMEOUT{60000};
constexpr std::chrono::milliseconds HTTP_HEADER_TIMEOUT_FLOOR{2000};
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

// The open connections the process can hold with the descriptors it may open now: what the soft
// RLIMIT_NOFILE leaves after the reserve, shared out at HTTP_DESCRIPTORS_PER_CONNECTION each.
size_t DescriptorConnectionCap();
// The cap that applies: the limits' own, or the descriptors' when that is lower.
size_t ConnectionCap(const THttpLimits& limits);
// The time a request head has when `open` connections are open.
std::chrono::milliseconds HeadTimeout(const THttpLimits& limits, size_t open);
