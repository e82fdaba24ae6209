/*
 * Runs the steps in order and the handler last, by recursion: each step receives a function that
 * runs the rest of the chain, and a step that does not call it ends the chain there.
 */
#include "platform/http/Http.Middleware.h"

namespace {

struct TChain {
    const std::vector<std::shared_ptr<IHttpServerMiddleware>>& Steps;
    const THttpHandler& Handler;

    void RunFrom(size_t index, THttpContext& context) const {
        if (index == Steps.size()) {
            if (Handler) Handler(context);
            return;
        }
        // Two words of capture, so the std::function holds them without an allocation.
        const TChain* self = this;
        // Points at the TChain that lives only during RunMiddlewareChain, so a step must not keep
        // it for later.
        THttpNext next = [self, index](THttpContext& c) { self->RunFrom(index + 1, c); };
        Steps[index]->ProcessRequest(context, next);
    }
};

} // namespace

void RunMiddlewareChain(const std::vector<std::shared_ptr<IHttpServerMiddleware>>& steps,
                        const THttpHandler& handler, THttpContext& context) {
    TChain{steps, handler}.RunFrom(0, context);
}
