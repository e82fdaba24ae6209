/*
 * Builds a Swagger 2.0 description as a JSON tree, in one pass over the contracts and their
 * operations. SwaggerDocument drives the work: it writes the fixed header fields, then asks the
 * helpers for each operation's parameters and responses and files the result under its path and
 * method. The helpers read only the operation they are given and share no state, so the output
 * depends on the arguments alone.
 */
#include "server/Server.OpenApi.h"

#include <boost/json/array.hpp>

namespace {

boost::json::object StringType() {
    return {{"type", "string"}};
}

// Each parameter is described as a required string, whatever its C++ type. For the names
// {"messageText"} the schema gets properties {"messageText": {"type": "string"}} and required
// ["messageText"].
boost::json::object BodyParameter(const TServiceOperation& operation) {
    boost::json::object properties;
    boost::json::array required;
    for (const auto& name : operation.Parameters) {
        properties[name] = StringType();
        required.emplace_back(name);
    }
    boost::json::object schema{{"type", "object"}, {"properties", std::move(properties)}};
    // JSON Schema as used by Swagger 2.0 does not allow an empty "required" list, so it is left
    // out when the operation has no parameters.
    if (!required.empty()) schema["required"] = std::move(required);
    return {{"in", "body"}, {"name", "body"}, {"required", true}, {"schema", std::move(schema)}};
}

boost::json::array Parameters(const TServiceOperation& operation) {
    boost::json::array parameters;
    if (operation.Method == "GET") {
        for (const auto& name : operation.Parameters)
            parameters.emplace_back(
                boost::json::object{{"in", "query"}, {"name", name}, {"required", true}, {"type", "string"}});
    } else {
        parameters.emplace_back(BodyParameter(operation));
    }
    return parameters;
}

boost::json::object Responses(const TServiceOperation& operation) {
    boost::json::object success{{"description", "Successful response"}};
    // An operation gets exactly one success answer: None returns early with 204, the other kinds
    // go on to 200.
    switch (operation.ResultKind) {
    case TServiceResultKind::None:
        return {{"204", std::move(success)}};
    case TServiceResultKind::String:
        // A plain string is described as an object with a "value" member, not as a bare JSON
        // string.
        success["schema"] = boost::json::object{{"type", "object"},
                                                {"properties", boost::json::object{{"value", StringType()}}}};
        break;
    case TServiceResultKind::Object:
        success["schema"] = boost::json::object{{"type", "object"}};
        break;
    }
    return {{"200", std::move(success)}};
}

// Must agree with Parameters, which likewise treats whatever is not exactly "GET" as a call with a
// body.
std::string LowerMethod(const std::string& method) {
    return method == "GET" ? "get" : "post";
}

} // namespace

boost::json::object SwaggerDocument(const std::vector<TServiceContract>& contracts,
                                    const TSwaggerDocumentOptions& options) {
    boost::json::object document;
    document["swagger"] = "2.0";
    document["info"] = boost::json::object{{"title", "Server API"}, {"version", "3"}};
    if (!options.Host.empty()) document["host"] = options.Host;
    document["basePath"] = options.BasePath.empty() ? "/" : options.BasePath;
    document["consumes"] = boost::json::array{"application/json"};
    document["produces"] = boost::json::array{"application/json"};

    boost::json::object paths;
    boost::json::array tags;
    for (const auto& contract : contracts) {
        tags.emplace_back(boost::json::object{{"name", contract.RouteName}});
        for (const auto& operation : contract.Operations) {
            std::string path = "/" + contract.RouteName + "/" + operation.Name;
            boost::json::object entry{{"operationId", contract.RouteName + "." + operation.Name},
                                      {"tags", boost::json::array{boost::json::string(contract.RouteName)}},
                                      {"parameters", Parameters(operation)},
                                      {"responses", Responses(operation)}};
            // Indexing inserts a null for a new path, which the next line turns into an object. An
            // existing object is kept, so a GET and a POST on the same path end up side by side; a
            // second operation with the same path and method replaces the first.
            auto& item = paths[path];
            if (!item.is_object()) item = boost::json::object();
            item.as_object()[LowerMethod(operation.Method)] = std::move(entry);
        }
    }
    document["paths"] = std::move(paths);
    document["tags"] = std::move(tags);

    if (options.Jwt) {
        document["securityDefinitions"] = boost::json::object{
            {"jwt", boost::json::object{{"type", "apiKey"}, {"name", "Authorization"}, {"in", "header"}}}};
        // The scope list is empty because Swagger 2.0 allows scopes only for OAuth2 schemes.
        document["security"] = boost::json::array{boost::json::object{{"jwt", boost::json::array()}}};
    }
    return document;
}
