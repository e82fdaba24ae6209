#pragma once

#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

// What the API documents (Swagger 2.0 and OpenAPI 3.0) say of one operation beyond its declaration.
// Every member may stay empty: an operation registered without a description is documented all the
// same, with its name as summary, plain texts for its fields and the answers the host gives every
// operation.

// One parameter: matched to the declaration by name.
struct TParameterDoc {
    std::string Name;
    std::string Description;
    std::string Example;
};

// A property of an object result, or the string result's "value".
struct TResultFieldDoc {
    std::string Name;
    std::string Description;
    bool Always = true; // in every answer (a required property)
};

// An answer in the service error form ({"error": {"code", "message"}}) that the operation gives;
// it replaces the host's own description of that status.
struct TErrorDoc {
    int Status = 500;
    std::string Description;
    std::string Code;    // the example's error code
    std::string Message; // the example's message
};

struct TOperationDoc {
    std::string Summary;     // one line
    std::string Description; // what the operation does, for whom, and what to send
    std::vector<TParameterDoc> Parameters;
    std::vector<TResultFieldDoc> ResultFields;
    boost::json::value ResultExample; // the whole 200 body; null: none
    std::vector<TErrorDoc> Errors;
    // The operation takes a bearer token in its Authorization header itself, on a server whose
    // operations otherwise need none (Logout on the auth server): the documents declare the bearer
    // scheme for it alone, so that Swagger UI offers Authorize and generated clients send the header.
    bool NeedsToken = false;
};
