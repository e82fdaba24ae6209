#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/Http.Limits.h"
#include "platform/http/Http.Middleware.h"

class THttpTlsCertificates;

// The listener of one server: registers the URL prefix "scheme://+:port/path" of its base URL with
// the process-wide registry and hands every request whose path falls under that prefix (the longest
// segment-wise, case-insensitive match among all registered prefixes) to its chain, on a worker
// thread or, for a chain that never blocks, on the I/O thread that read the request. All
// dispatchers on one port share one listening socket.
class THttpDispatcher {
public:
    THttpDispatcher();
    ~THttpDispatcher(); // stops
    THttpDispatcher(const THttpDispatcher&) = delete;
    THttpDispatcher& operator=(const THttpDispatcher&) = delete;

    // "http://host:port/path"; the host plays no part. Port 0 asks for a free port (tests).
    void SetBaseUrl(const std::string& url);
    const std::string& BaseUrl() const;
    void SetMiddlewares(std::vector<std::shared_ptr<IHttpServerMiddleware>> steps);
    void SetHandler(THttpHandler handler);
    // Whether the chain may wait on anything slower than the page cache (a database, another
    // server); true, the default, runs it on the worker pool. A chain that never does (files,
    // answers made from memory) may say false and runs on the I/O thread, without a hand-off.
    void SetMayBlock(bool mayBlock);
    // The same decision made per request, on the I/O thread once the request is routed here (its
    // PrefixSegmentCount set): true runs it on a worker, false right there. Takes the place of
    // SetMayBlock when set. It must be quick and must not fail.
    void SetMayBlockFor(std::function<bool(const THttpRequest&)> mayBlock);
    // The protections of the listening port; a port takes those of the dispatcher that opens it.
    void SetLimits(const THttpLimits& limits);
    // The body (and its content type) of the 503 that requests for this prefix get once the
    // dispatcher has stopped while its port still serves other dispatchers. Empty by default.
    void SetStoppedAnswer(std::string contentType, std::string body);

    // The one address to listen on ("127.0.0.1", "::1", an address of this host); empty, the
    // default, listens on every interface. The dispatcher that opens a port decides it for the port.
    void SetListenAddress(const std::string& address);

    // The certificate pair an https base URL serves with (the port takes the one of the dispatcher
    // that opens it); an https URL without one does not start. An http URL leaves it unused.
    // strictTransportSecurity: the Strict-Transport-Security value of every answer over TLS; empty:
    // none.
    void SetTls(std::shared_ptr<THttpTlsCertificates> tls, std::string strictTransportSecurity = "");

    // Registers the prefix and starts serving; raises Exception with the registration message.
    void Start();
    // Stops routing new requests here (until the port closes they are answered 503), waits up to
    // 20000 ms for requests in progress, releases.
    void Stop();
    bool Active() const;

    // The registered prefix, "http://+:2004/korvl/brenmoor/auth".
    std::string Prefix() const;
    // The port actually listened on (the free port chosen for port 0).
    uint16_t Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
