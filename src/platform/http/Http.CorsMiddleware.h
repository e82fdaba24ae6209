#pragma once

#include "platform/http/Http.Middleware.h"

// The CORS step with no origin, method list or max age configured: every origin is allowed.
// A preflight (OPTIONS) is answered here with 200, echoing the requested method and headers, and
// never passed on; every other request gets "Access-Control-Allow-Origin: *" and goes on.
class TCorsMiddleware : public THttpServerMiddleware {
public:
    void ProcessRequest(THttpContext& Context, const THttpNext& Next) override;
};
