#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/http/Http.Context.h"

using THttpNext = std::function<void(THttpContext&)>;

// One step of a server's chain. One instance serves every request of its server on many threads at
// once, so an implementation keeps no per-request state in itself (per-request state belongs in the
// context or in a hook's captures). Steps never touch a socket: they work on the context only.
class IHttpServerMiddleware {
public:
    virtual ~IHttpServerMiddleware() = default;
    // Either answers through Context.Response and returns, or calls Next(Context) to pass it on.
    virtual void ProcessRequest(THttpContext& context, const THttpNext& next) = 0;
};

class THttpServerMiddleware : public IHttpServerMiddleware {
public:
    // The base step passes every request on unchanged.
    void ProcessRequest(THttpContext& context, const THttpNext& next) override { next(context); }
};

using THttpHandler = std::function<void(THttpContext&)>;

// Runs the steps outermost first, then the handler.
void RunMiddlewareChain(const std::vector<std::shared_ptr<IHttpServerMiddleware>>& steps,
                        const THttpHandler& handler, THttpContext& context);
