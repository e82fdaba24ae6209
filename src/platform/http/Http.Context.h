#pragma once

#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "platform/http/Http.Request.h"
#include "platform/http/Http.Response.h"

// What one request's middleware steps and handler share: the request, its response, and what the
// steps learned about the request on the way in.
struct THttpContext {
    THttpRequest& Request;
    THttpResponse& Response;
    // The verified token's claims, one member per claim; empty for an anonymous request.
    std::optional<boost::json::object> User;
};
