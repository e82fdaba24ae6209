#pragma once

#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "server/Server.Contracts.h"

// The operations of a server as both API documents describe them: what Server.OpenApi writes in
// the form of each document version. Every text is filled, from the operation's TOperationDoc or
// else from its names.

struct TApiParameter {
    std::string Name, Description, Example;
};

struct TApiAnswer {
    std::string Status; // "200", "401", ...
    std::string Description;
    enum class TBody { None, Json, ErrorBody, PlainText } Body = TBody::None;
    boost::json::object Schema;                               // TBody::Json: the body's schema
    boost::json::value Example;                               // the body, or null
    std::vector<std::pair<std::string, std::string>> Headers; // name, description (type string)
};

struct TApiOperation {
    std::string Path;   // "/AuthService/Login"
    std::string Method; // "get" or "post"
    std::string OperationId, Tag, Summary, Description;
    bool InQuery = false; // the parameters are query strings, else members of a JSON body
    std::vector<TApiParameter> Parameters;
    std::vector<TApiAnswer> Answers; // ordered by status
    // Needs a bearer token although the server's operations as a whole do not (TOperationDoc).
    bool NeedsToken = false;
    bool Public = false; // needs no token, whatever the document declares
};

// jwt: the operations need a bearer token (adds the token step's 401).
std::vector<TApiOperation> DescribeOperations(const std::vector<TServiceContract>& contracts, bool jwt);

// The schema of the service error body, named ERROR_SCHEMA_NAME in both documents.
inline constexpr const char* ERROR_SCHEMA_NAME = "Error";
boost::json::object ErrorBodySchema();

// The request body's schema of an operation whose parameters are JSON members, with its example.
boost::json::object BodySchema(const TApiOperation& operation);

// What the documents say of the whole server, and of the token for the API server.
std::string ApiDescriptionText(bool jwt);
std::string TagDescription(const std::string& routeName);
