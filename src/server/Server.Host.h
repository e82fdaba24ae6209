#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Context.h"
#include "server/Server.Contracts.h"
#include "server/Server.SwaggerUi.h"

// Operations in progress one REST server allows by default: enough for any load its database can
// serve, and the two servers together stay far below the listener's worker ceiling, so static
// files and the servers' own pages always find a thread.
constexpr size_t DEFAULT_MAX_CONCURRENT_CALLS = 256;

// The widest indentation the document's "jsonindent" may ask for; wider values are ignored.
constexpr int MAX_DOCUMENT_INDENT = 32;

// How the OpenAPI document declares access to the server.
enum class TSwaggerAuthMode { None, Jwt };

struct TSwaggerOptions {
    bool Enabled = false;
    TSwaggerAuthMode AuthMode = TSwaggerAuthMode::None;
};

// The service server of one REST server module: the handler at the end of the module's chain. It
// routes each request to an operation of its model's contracts, binds the body, runs the operation
// on a new implementation object and writes the answer or the error body in the service JSON form;
// it also serves "openapi/swagger.json" and "swaggerui" when their options are enabled. Every answer
// it gives carries "service-version: 2". After Build it is only read, by many requests at once.
class TRestServer {
public:
    // "http://host:port/path": the path the document and the page name; the dispatcher that routes
    // requests here tells which part of each request's path lies below it.
    void SetBaseUrl(std::string url);
    const std::string& BaseUrl() const { return FBaseUrl; }
    // The path of the base URL, "/korvl/brenmoor/auth" ("/" when the URL has none).
    const std::string& BasePath() const { return FBasePath; }
    void SetModelName(std::string name) { FModelName = std::move(name); }
    const std::string& ModelName() const { return FModelName; }

    TSwaggerOptions SwaggerOptions;
    TSwaggerUIOptions SwaggerUIOptions;

    // The most operations that run at once; past it a call is answered 503 with "Retry-After: 1"
    // and no service object is made, so a hung database holds at most this many threads of the
    // server. The server's own pages do not count. Set before the server serves.
    void SetMaxConcurrentCalls(size_t limit) { FMaxConcurrentCalls = limit; }
    size_t MaxConcurrentCalls() const { return FMaxConcurrentCalls; }

    // Whether a connection peer is a proxy whose X-Forwarded-Proto and X-Forwarded-Host name the
    // scheme and host the client used: the documents and the page then name those. None by default.
    void SetTrustsProxyPeer(std::function<bool(const std::string& peer)> trusts) {
        FTrustsProxyPeer = std::move(trusts);
    }

    // Takes the model's contracts from the contract table; called once when the module starts.
    void Build();
    const std::vector<TServiceContract>& Contracts() const { return FContracts; }

    // Answers one request. Nothing escapes: every failure becomes an error answer.
    void ProcessRequest(THttpContext& Context) const;

    // Whether answering the request may wait on another process: only when it names an operation
    // with that method whose MayBlock is true. The Swagger document and page, their files,
    // OPTIONS, unknown paths (404) and other methods (405) never do. Decided from the routing alone,
    // on the I/O thread, before the chain runs; the chain then answers exactly as on a worker.
    bool MayBlock(const THttpRequest& request) const;

private:
    void Dispatch(THttpContext& Context, const std::vector<std::string>& segments,
                  std::shared_ptr<TInterfacedObject>& service) const;
    enum class TDocumentKind { Swagger2, OpenApi3 };
    void ServeDocument(THttpContext& Context, TDocumentKind kind) const;
    void ServePage(THttpContext& Context) const;

    // The scheme and the host (with port) under which the client addressed this server: the
    // request's own, or those a trusted proxy forwarded.
    struct TClientOrigin {
        std::string Scheme, Host;
    };
    TClientOrigin ClientOrigin(const THttpRequest& request) const;

    // A document's text for one (kind, security, host or none, indentation), written once on first
    // use with marks where the request's scheme and host go.
    struct TDocumentText {
        std::once_flag Written;
        std::string Text;
    };
    const TDocumentText& DocumentText(TDocumentKind kind, bool jwt, bool withHost, int indent) const;

    std::string FBaseUrl;
    std::string FBasePath = "/";
    std::string FModelName;
    std::vector<TServiceContract> FContracts;
    // The Swagger UI files beside the executable, read once by Build.
    std::shared_ptr<const TSwaggerUiFiles> FSwaggerUiFiles;
    size_t FMaxConcurrentCalls = DEFAULT_MAX_CONCURRENT_CALLS;
    mutable std::atomic<size_t> FCallsInProgress{0};
    mutable std::array<TDocumentText, 8 * (MAX_DOCUMENT_INDENT + 1)> FDocumentTexts;
    std::function<bool(const std::string&)> FTrustsProxyPeer;
};

// The path of a URL: from the first "/" after "scheme://", "/" when there is none.
std::string UrlPath(std::string_view url);
