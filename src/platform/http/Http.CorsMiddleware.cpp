/*
 * Puts the allow-origin field in place before any later step or the handler runs; a preflight ends
 * in this step, so the rest of the chain never sees it.
 */
#include "platform/http/Http.CorsMiddleware.h"

#include "platform/http/Http.FieldList.h"

void TCorsMiddleware::ProcessRequest(THttpContext& Context, const THttpNext& Next) {
    const THttpHeaders& request = Context.Request.Headers;
    THttpResponse& response = Context.Response;
    response.Headers().Set("Access-Control-Allow-Origin", "*");
    if (Context.Request.Method != "OPTIONS") {
        Next(Context);
        return;
    }
    if (auto method = request.Get("Access-Control-Request-Method"))
        response.Headers().Set("Access-Control-Allow-Methods", *method);
    if (auto headers = request.Get("Access-Control-Request-Headers")) {
        response.Headers().Set("Access-Control-Allow-Headers", *headers);
        // The echoed value varies with this request field, so a cache must not reuse the answer
        // for another value.
        AddToVary(response.Headers(), "Access-Control-Request-Headers");
    }
    response.SetStatusCode(200);
}
