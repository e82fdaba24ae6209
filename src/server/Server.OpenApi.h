#pragma once

#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "server/Server.ApiDescription.h"
#include "server/Server.Contracts.h"

// The API documents of a service server's own operations: the Swagger 2.0 document
// ("openapi/swagger.json") and the OpenAPI 3.0 document ("openapi/openapi.json") of the same
// operations, each telling what every operation does, what each field means, every answer it can
// give (the error answers with the error body's schema) and examples of real requests and answers.
// What an operation's TOperationDoc leaves empty gets plain texts made of its names.
struct TSwaggerDocumentOptions {
    std::string Host;     // the authority the client addressed; empty leaves it out
    std::string Scheme;   // "http" or "https", as the client addressed the server; empty leaves it out
    std::string BasePath; // the path of the server's base URL, "/korvl/brenmoor/auth"
    bool Jwt = false;     // the operations need a bearer token: declare it and require it globally
    // Paths the server answers beside its contracts' operations (the auth server's key set), tagged
    // as they say; none: the operations alone.
    const std::vector<TApiOperation>* Extra = nullptr;
};

// Title "Server API", version "3"; one path per operation with its operation id
// ("Route.Operation"), its route name as tag, the parameters (a JSON body object for POST, query
// strings for GET), the answer 200 "Successful response" (204 for an operation without result) and
// its error answers. With Jwt the "jwt" apiKey definition, whose value is the whole Authorization
// header ("Bearer <token>"), required of every operation; without Jwt the same definition, required
// only of the operations whose doc says NeedsToken, when there are any.
boost::json::object SwaggerDocument(const std::vector<TServiceContract>& contracts,
                                    const TSwaggerDocumentOptions& options);

// The same operations as OpenAPI 3.0.3; with Jwt an http "bearer" scheme, so that a client (Swagger
// UI's Authorize) is given the token alone; without Jwt only for the NeedsToken operations.
boost::json::object OpenApi3Document(const std::vector<TServiceContract>& contracts,
                                     const TSwaggerDocumentOptions& options);
