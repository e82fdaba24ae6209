#pragma once

#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "server/Server.Contracts.h"

// The Swagger 2.0 document of a service server's own operations.
struct TSwaggerDocumentOptions {
    std::string Host;     // the authority the request addressed; empty leaves "host" out
    std::string BasePath; // the path of the server's base URL, "/korvl/brenmoor/auth"
    bool Jwt = false;     // declare the "jwt" apiKey security definition and require it globally
};

// Title "Server API", version "3"; one path per operation with its operation id
// ("Route.Operation"), its route name as tag, the parameters (a JSON body object for POST, query
// strings for GET) and the answer 200 "Successful response" (204 for an operation without result).
boost::json::object SwaggerDocument(const std::vector<TServiceContract>& contracts,
                                    const TSwaggerDocumentOptions& options);
