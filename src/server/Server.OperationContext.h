#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/http/Http.Context.h"

// Objects a request owns: the host frees them once the response is complete, also after a failure.
// An object is held by a shared pointer; adding the same object again has no effect.
class TManagedObjects {
public:
    void Add(std::shared_ptr<void> object);
    bool Contains(const void* object) const;
    std::size_t Count() const { return FObjects.size(); }
    // Frees the objects, latest added first.
    void Clear();
    ~TManagedObjects() { Clear(); }

private:
    std::vector<std::shared_ptr<void>> FObjects;
};

// The context of one service request: its request, its response and its managed objects. It exists
// from the moment the host takes the request until the response is complete. The host hands it to
// the operation's Admit step and to the implementation object it makes (TInterfacedObject's
// OperationContext(), Server.Contracts.h).
class TOperationContext {
public:
    explicit TOperationContext(THttpContext& context) : FContext(context) {}
    TOperationContext(const TOperationContext&) = delete;
    TOperationContext& operator=(const TOperationContext&) = delete;

    THttpRequest& Request() { return FContext.Request; }
    THttpResponse& Response() { return FContext.Response; }
    THttpContext& HttpContext() { return FContext; }
    TManagedObjects ManagedObjects;

private:
    THttpContext& FContext;
};
