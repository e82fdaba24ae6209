#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/Http.Context.h"
#include "server/Server.ApiDocuments.h"
#include "server/Server.ClientOrigin.h"
#include "server/Server.Contracts.h"
#include "server/Server.SwaggerUi.h"

// Operations in progress one REST server allows by default: enough for any load its database can
// serve, and the two servers together stay far below the listener's worker ceiling, so static
// files and the servers' own pages always find a thread.
constexpr size_t DEFAULT_MAX_CONCURRENT_CALLS = 256;

// How the OpenAPI document declares access to the server.
enum class TSwaggerAuthMode { None, Jwt };

struct TSwaggerOptions {
    bool Enabled = false;
    TSwaggerAuthMode AuthMode = TSwaggerAuthMode::None;
    // Paths a step before the server answers (the auth server's key set), listed in the documents
    // beside the operations; set before Build.
    std::vector<TApiOperation> ExtraOperations;
};

// The service server of one REST server module: the handler at the end of the module's chain. It
// routes each request to an operation of its model's contracts, binds the body, runs the operation
// on a new implementation object and writes the answer or the error body in the service JSON form;
// it also serves its public paths (Server.PublicPaths: the documents of Server.ApiDocuments, the page
// and files of Server.SwaggerUi) when their options are enabled. Every answer it gives carries
// "service-version: 2". After Build it is only read, by many requests at once.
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
    void SetTrustsProxyPeer(TTrustsProxyPeer trusts) { FTrustsProxyPeer = std::move(trusts); }

    // Takes the model's contracts from the contract table; called once when the module starts.
    void Build();
    const std::vector<TServiceContract>& Contracts() const { return FContracts; }

    // Answers one request. Nothing escapes: every failure becomes an error answer.
    void ProcessRequest(THttpContext& context) const;

    // Whether answering the request may wait on another process: only when it names an operation
    // with that method whose MayBlock is true. The Swagger document and page, their files,
    // OPTIONS, unknown paths (404) and other methods (405) never do. Decided from the routing alone,
    // on the I/O thread, before the chain runs; the chain then answers exactly as on a worker.
    bool MayBlock(const THttpRequest& request) const;

private:
    void Dispatch(TOperationContext& operationContext, const std::vector<std::string>& segments,
                  std::shared_ptr<TInterfacedObject>& service) const;
    // The server's own resources before the operations; false when the segments name none of them.
    bool DispatchPublicPath(THttpContext& context, const std::vector<std::string>& segments) const;

    std::string FBaseUrl;
    std::string FBasePath = "/";
    std::string FModelName;
    std::vector<TServiceContract> FContracts;
    // The Swagger UI files beside the executable, read once by Build.
    std::shared_ptr<const TSwaggerUiFiles> FSwaggerUiFiles;
    size_t FMaxConcurrentCalls = DEFAULT_MAX_CONCURRENT_CALLS;
    mutable std::atomic<size_t> FCallsInProgress{0};
    TApiDocuments FDocuments{FContracts, FBasePath, SwaggerOptions.ExtraOperations};
    TTrustsProxyPeer FTrustsProxyPeer;
};
