/*
 * Writes the same list of operations in two formats, Swagger 2.0 and OpenAPI 3.0. Both public
 * functions get the list from AllOperations, turn each operation into an entry under its path and
 * method, then add the tags, the error schema and the token scheme. Info, Tags, Headers and
 * AnswerSchema serve both formats; the other helpers exist because the formats place parameters,
 * bodies and examples differently. Security is stated at two levels: for the whole document by the
 * Jwt option, and for an operation by its NeedsToken and Public flags. Nothing is kept between
 * calls.
 */
#include "server/Server.OpenApi.h"

#include <algorithm>

#include <boost/json/array.hpp>

#include "server/Server.ApiDescription.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TEXT_TYPE = "text/plain";

// Swagger 2.0 has no bearer scheme, so the token is declared as an API key whose value is sent as
// typed; hence the user must enter the word Bearer too.
const char* const TOKEN_HELP_APIKEY =
    "The token that the authentication server's Login answers. Enter `Bearer <token>`: the word "
    "Bearer, one blank, then the token. The value is sent as the whole Authorization header.";
// Here the client puts "Bearer " in front itself; entering the word as well would send it twice.
const char* const TOKEN_HELP_BEARER =
    "The token that the authentication server's Login answers. Enter the token alone; it is sent as "
    "`Authorization: Bearer <token>`.";

// The token's scheme in each version's form, and a requirement of it.
boost::json::object Swagger2TokenDefinitions() {
    // The key "jwt" is the name that Requirement is given in SwaggerDocument; the two must stay
    // equal or the requirement points to an undefined scheme.
    return {{"jwt", boost::json::object{{"type", "apiKey"},
                                        {"name", "Authorization"},
                                        {"in", "header"},
                                        {"description", TOKEN_HELP_APIKEY}}}};
}
boost::json::object OpenApi3TokenSchemes() {
    // Likewise "bearer" has to match the name used in OpenApi3Operation and OpenApi3Document.
    return {{"bearer", boost::json::object{{"type", "http"},
                                           {"scheme", "bearer"},
                                           {"bearerFormat", "JWT"},
                                           {"description", TOKEN_HELP_BEARER}}}};
}
boost::json::array Requirement(const char* scheme) {
    // For "jwt" this gives [{"jwt": []}]. The inner list is for scopes, which neither an API key
    // nor a bearer scheme uses here.
    return boost::json::array{boost::json::object{{scheme, boost::json::array()}}};
}

// Tells whether a document without Jwt still has to define the token scheme: one such operation is
// enough.
bool AnyNeedsToken(const std::vector<TApiOperation>& operations) {
    for (const auto& operation : operations)
        if (operation.NeedsToken) return true;
    return false;
}

boost::json::object Info(bool jwt) {
    // "version" is that of the described API, not of the document format, which each document
    // states in its own first member.
    return {{"title", "Server API"}, {"version", "3"}, {"description", ApiDescriptionText(jwt)}};
}

boost::json::array Tags(const std::vector<TServiceContract>& contracts,
                        const TSwaggerDocumentOptions& options) {
    // Contracts come first, in their order, and are added without a check for duplicates, so each
    // is expected to have its own route name.
    boost::json::array tags;
    for (const auto& contract : contracts)
        tags.emplace_back(boost::json::object{{"name", contract.RouteName},
                                              {"description", TagDescription(contract.RouteName)}});
    // Several extra operations may share a tag, with each other or with a contract, so each name
    // is looked up first. The two key set operations, both tagged "KeySet", add one entry.
    if (options.Extra)
        for (const auto& operation : *options.Extra)
            if (std::none_of(tags.begin(), tags.end(), [&](const auto& tag) {
                    return tag.as_object().at("name") == operation.Tag.c_str();
                }))
                tags.emplace_back(boost::json::object{{"name", operation.Tag},
                                                      {"description", TagDescription(operation.Tag)}});
    return tags;
}

// The contracts' operations, then the extra paths.
std::vector<TApiOperation> AllOperations(const std::vector<TServiceContract>& contracts,
                                         const TSwaggerDocumentOptions& options) {
    // Extras come last, which matters when an extra has the path and method of a contract's
    // operation: the document builders assign by path and method, so the later entry replaces the
    // earlier one.
    std::vector<TApiOperation> operations = DescribeOperations(contracts, options.Jwt);
    if (options.Extra) operations.insert(operations.end(), options.Extra->begin(), options.Extra->end());
    return operations;
}

// The formats differ in where the type stands: directly in the header for Swagger 2.0, inside a
// "schema" for OpenAPI 3.0. Every header is declared as a string.
boost::json::object Headers(const TApiAnswer& answer, bool openApi3) {
    boost::json::object headers;
    for (const auto& [name, description] : answer.Headers) {
        boost::json::object header{{"description", description}};
        if (openApi3)
            header["schema"] = boost::json::object{{"type", "string"}};
        else
            header["type"] = "string";
        headers[name] = std::move(header);
    }
    return headers;
}

// The caller passes errorRef because each format keeps its shared schemas in a different place.
// The error body is referred to, not repeated in each answer.
boost::json::object AnswerSchema(const TApiAnswer& answer, const std::string& errorRef) {
    switch (answer.Body) {
    case TApiAnswer::TBody::ErrorBody:
        return {{"$ref", errorRef}};
    case TApiAnswer::TBody::PlainText:
        return {{"type", "string"}};
    default:
        // An answer without a body would end up here too, but both callers test for TBody::None
        // before they call.
        return answer.Schema;
    }
}

// ---- Swagger 2.0 ----

boost::json::array Swagger2Parameters(const TApiOperation& operation) {
    // A query operation gets one entry per parameter, or an empty list if it has none. Any other
    // operation gets exactly one entry, since Swagger 2.0 allows a single body parameter: all
    // fields go into its schema.
    boost::json::array parameters;
    if (operation.InQuery) {
        for (const auto& parameter : operation.Parameters) {
            boost::json::object entry{{"in", "query"},
                                      {"name", parameter.Name},
                                      {"required", true},
                                      {"type", "string"},
                                      {"description", parameter.Description}};
            // Swagger 2.0 defines no example for query parameters, so it goes into an extension
            // member, whose name must begin with "x-".
            if (!parameter.Example.empty()) entry["x-example"] = parameter.Example;
            parameters.emplace_back(std::move(entry));
        }
    } else {
        parameters.emplace_back(boost::json::object{{"in", "body"},
                                                    {"name", "body"},
                                                    {"required", true},
                                                    {"description", "The operation's parameters."},
                                                    {"schema", BodySchema(operation)}});
    }
    return parameters;
}

boost::json::object Swagger2Responses(const TApiOperation& operation) {
    boost::json::object responses;
    for (const auto& answer : operation.Answers) {
        boost::json::object response{{"description", answer.Description}};
        // Leaving "schema" out is how Swagger 2.0 says that an answer has no content.
        if (answer.Body != TApiAnswer::TBody::None)
            response["schema"] = AnswerSchema(answer, std::string("#/definitions/") + ERROR_SCHEMA_NAME);
        // Examples are keyed by media type, so the key must follow the kind of body: plain text
        // under "text/plain", everything else under "application/json". A null example means there
        // is none.
        if (!answer.Example.is_null())
            response["examples"] = boost::json::object{
                {answer.Body == TApiAnswer::TBody::PlainText ? TEXT_TYPE : JSON_TYPE, answer.Example}};
        if (!answer.Headers.empty()) response["headers"] = Headers(answer, false);
        // The status is the key, so of two answers with the same status only the later one
        // remains.
        responses[answer.Status] = std::move(response);
    }
    return responses;
}

// ---- OpenAPI 3.0 ----

boost::json::object Content(const char* type, boost::json::object schema, const boost::json::value& example) {
    // Gives {"application/json": {"schema": ..., "example": ...}} for a JSON type. Used for
    // answers and request bodies alike; a null example leaves that member out.
    boost::json::object media{{"schema", std::move(schema)}};
    if (!example.is_null()) media["example"] = example;
    return {{type, std::move(media)}};
}

boost::json::object OpenApi3Responses(const TApiOperation& operation) {
    boost::json::object responses;
    for (const auto& answer : operation.Answers) {
        boost::json::object response{{"description", answer.Description}};
        // Schema and example both sit inside "content", so an answer without a body shows neither,
        // even if it has an example set.
        if (answer.Body != TApiAnswer::TBody::None)
            response["content"] =
                Content(answer.Body == TApiAnswer::TBody::PlainText ? TEXT_TYPE : JSON_TYPE,
                        AnswerSchema(answer, std::string("#/components/schemas/") + ERROR_SCHEMA_NAME),
                        answer.Example);
        if (!answer.Headers.empty()) response["headers"] = Headers(answer, true);
        responses[answer.Status] = std::move(response);
    }
    return responses;
}

boost::json::object OpenApi3Operation(const TApiOperation& operation) {
    boost::json::object entry{{"operationId", operation.OperationId},
                              {"tags", boost::json::array{boost::json::string(operation.Tag)}},
                              {"summary", operation.Summary},
                              {"description", operation.Description}};
    // OpenAPI 3.0 has no parameter "in" the body: an operation has either query parameters or a
    // separate "requestBody". The nullptr passed to Content below means that the request body gets
    // no example of its own at this level.
    if (operation.InQuery) {
        boost::json::array parameters;
        for (const auto& parameter : operation.Parameters) {
            boost::json::object schema{{"type", "string"}};
            if (!parameter.Example.empty()) schema["example"] = parameter.Example;
            parameters.emplace_back(boost::json::object{{"in", "query"},
                                                        {"name", parameter.Name},
                                                        {"required", true},
                                                        {"description", parameter.Description},
                                                        {"schema", std::move(schema)}});
        }
        entry["parameters"] = std::move(parameters);
    } else {
        entry["requestBody"] =
            boost::json::object{{"required", true},
                                {"description", "The operation's parameters."},
                                {"content", Content(JSON_TYPE, BodySchema(operation), nullptr)}};
    }
    entry["responses"] = OpenApi3Responses(operation);
    if (operation.NeedsToken) entry["security"] = Requirement("bearer");
    // Set after NeedsToken, so Public wins if both are set. With neither flag the entry has no
    // "security" and the document's own applies; the empty list is what exempts an operation from
    // it.
    if (operation.Public) entry["security"] = boost::json::array();
    return entry;
}

} // namespace

boost::json::object SwaggerDocument(const std::vector<TServiceContract>& contracts,
                                    const TSwaggerDocumentOptions& options) {
    boost::json::object document;
    document["swagger"] = "2.0";
    document["info"] = Info(options.Jwt);
    if (!options.Host.empty()) document["host"] = options.Host;
    if (!options.Scheme.empty())
        document["schemes"] = boost::json::array{boost::json::string(options.Scheme)};
    // An empty base path becomes "/", since the value has to begin with a slash.
    document["basePath"] = options.BasePath.empty() ? "/" : options.BasePath;
    document["consumes"] = boost::json::array{JSON_TYPE};
    document["produces"] = boost::json::array{JSON_TYPE};

    boost::json::object paths;
    // Kept in a variable because the list is needed again below, to decide on the security
    // definitions.
    const auto operations = AllOperations(contracts, options);
    for (const auto& operation : operations) {
        boost::json::object entry{{"operationId", operation.OperationId},
                                  {"tags", boost::json::array{boost::json::string(operation.Tag)}},
                                  {"summary", operation.Summary},
                                  {"description", operation.Description},
                                  {"parameters", Swagger2Parameters(operation)},
                                  {"responses", Swagger2Responses(operation)}};
        // An operation's "produces" replaces the document's list instead of adding to it, so JSON
        // is named again beside plain text.
        if (options.Jwt && !operation.Public) entry["produces"] = boost::json::array{JSON_TYPE, TEXT_TYPE};
        if (operation.NeedsToken) entry["security"] = Requirement("jwt");
        if (operation.Public) entry["security"] = boost::json::array();
        // The first use of a path creates a null value, which must become an object before a
        // method can be stored in it. A GET and a POST on one path then share the item. The
        // reference is good only until the next insertion into paths, so it is fetched anew for
        // each operation.
        auto& item = paths[operation.Path];
        if (!item.is_object()) item = boost::json::object();
        item.as_object()[operation.Method] = std::move(entry);
    }
    document["paths"] = std::move(paths);
    document["tags"] = Tags(contracts, options);
    // The place and name must match the "#/definitions/" reference that Swagger2Responses writes.
    document["definitions"] = boost::json::object{{ERROR_SCHEMA_NAME, ErrorBodySchema()}};

    // Also needed without Jwt when a single operation asks for the token, or its requirement would
    // name a scheme that is not defined.
    if (options.Jwt || AnyNeedsToken(operations))
        document["securityDefinitions"] = Swagger2TokenDefinitions();
    // Stated either way: without Jwt the operations need nothing, unless one says otherwise.
    document["security"] = options.Jwt ? Requirement("jwt") : boost::json::array();
    return document;
}

boost::json::object OpenApi3Document(const std::vector<TServiceContract>& contracts,
                                     const TSwaggerDocumentOptions& options) {
    boost::json::object document;
    document["openapi"] = "3.0.3";
    document["info"] = Info(options.Jwt);
    const std::string basePath = options.BasePath.empty() ? "/" : options.BasePath;
    const std::string origin =
        options.Host.empty() ? "" : (options.Scheme.empty() ? "http" : options.Scheme) + "://" + options.Host;
    document["servers"] = boost::json::array{boost::json::object{{"url", origin + basePath}}};

    boost::json::object paths;
    const auto operations = AllOperations(contracts, options);
    for (const auto& operation : operations) {
        auto& item = paths[operation.Path];
        if (!item.is_object()) item = boost::json::object();
        // As in the Swagger 2.0 document, operations with the same path share one item and differ
        // by method.
        item.as_object()[operation.Method] = OpenApi3Operation(operation);
    }
    document["paths"] = std::move(paths);
    document["tags"] = Tags(contracts, options);
    // The name under "schemas" must match the "#/components/schemas/" reference in
    // OpenApi3Responses. The object is filled completely before it is moved into the document
    // below, so further components belong ahead of that move.
    boost::json::object components{{"schemas", boost::json::object{{ERROR_SCHEMA_NAME, ErrorBodySchema()}}}};
    if (options.Jwt || AnyNeedsToken(operations)) components["securitySchemes"] = OpenApi3TokenSchemes();
    document["security"] = options.Jwt ? Requirement("bearer") : boost::json::array();
    document["components"] = std::move(components);
    return document;
}
