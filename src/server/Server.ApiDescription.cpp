/*
 * Turns service contracts and the docs of their operations into the descriptions an API document
 * is written from, along with the schemas and general texts that go with them. DescribeOperations
 * drives the work: for each operation it fills in names and texts, looks up the parameter docs,
 * collects the host's failure answers in a map keyed by status, lets the operation's own errors
 * replace them, and puts the success answer in front. The functions keep no state between calls,
 * and the descriptions hold copies, so they do not depend on the contracts afterwards.
 */
#include "server/Server.ApiDescription.h"

#include <algorithm>
#include <map>

#include <boost/json/array.hpp>

namespace {

// Names are compared exactly, case included, and the first match wins; null means the parameter
// has no doc, which the caller has to check. The pointer leads into doc, so it is good only while
// doc lives and its Parameters stay unchanged.
const TParameterDoc* ParameterDocOf(const TOperationDoc& doc, const std::string& name) {
    for (const auto& parameter : doc.Parameters)
        if (parameter.Name == name) return &parameter;
    return nullptr;
}

// The example has the same shape that ErrorBodySchema declares, so the two have to change
// together. Schema stays empty, since the ErrorBody kind already tells which schema applies.
TApiAnswer ErrorAnswer(int status, std::string description, std::string code, std::string message) {
    TApiAnswer answer;
    answer.Status = std::to_string(status);
    answer.Description = std::move(description);
    answer.Body = TApiAnswer::TBody::ErrorBody;
    answer.Example = boost::json::object{
        {"error", boost::json::object{{"code", std::move(code)}, {"message", std::move(message)}}}};
    return answer;
}

// The answers the host gives for any operation, before an operation's own replace them by status.
std::map<int, TApiAnswer> HostAnswers(const TServiceOperation& operation, bool jwt) {
    std::map<int, TApiAnswer> answers;
    // BindParameters reports the first missing parameter in declaration order, so the example
    // names that one: for the parameters user and password it reads Missing value for parameter
    // "user". Without parameters nothing can be missing, and the example shows a malformed body
    // instead.
    const std::string first = operation.Parameters.empty() ? "" : operation.Parameters.front();
    answers[400] = first.empty()
                       ? ErrorAnswer(400, "The request is malformed: the body is not a JSON object.",
                                     "InvalidJson", "The request body is not a JSON object")
                       : ErrorAnswer(400,
                                     "A parameter is missing, or is not a JSON string, or the body is "
                                     "not a JSON object (nested at most 64 levels).",
                                     "MissingParameter", "Missing value for parameter \"" + first + "\"");
    // A GET is described with its parameters in the query, so the answer about an unsupported body
    // type is listed for the other methods only.
    if (operation.Method != "GET")
        answers[415] = ErrorAnswer(415,
                                   "The body is not sent as application/json, or the Accept header "
                                   "excludes application/json.",
                                   "UnsupportedMediaType", "Unsupported media type: text/plain");
    answers[500] = ErrorAnswer(500, "The server failed to carry the call out.", "Exception",
                               "An unexpected error occurred");
    TApiAnswer busy =
        ErrorAnswer(503, "The server runs as many calls as it allows; try again after Retry-After.",
                    "ServiceUnavailable", "Too many calls in progress; try again shortly");
    busy.Headers.emplace_back("Retry-After", "Seconds to wait before trying again.");
    answers[503] = std::move(busy);
    if (jwt) {
        // Built by hand rather than through ErrorAnswer, because this body is plain text and must
        // not be described by the error schema.
        TApiAnswer refused;
        refused.Status = "401";
        refused.Description =
            "No valid bearer token: the Authorization header is missing, is not `Bearer <token>`, or "
            "the token is expired, altered or signed with another secret. With [Settings] "
            "EnforceClientVersion on, also a token of an older web client version (\"Client version is "
            "out of date\"). The body is plain text.";
        refused.Body = TApiAnswer::TBody::PlainText;
        refused.Example = "Unauthorized";
        refused.Headers.emplace_back("WWW-Authenticate",
                                     "The scheme the token is expected in: always `Bearer`.");
        answers[401] = std::move(refused);
    }
    return answers;
}

// The result kind decides the form: None gives a 204 without a body, any other kind a 200 with a
// JSON object whose schema is put together from the documented fields. A String result without
// documented fields gets the single required member "value"; once fields are documented, they
// alone make up the properties.
TApiAnswer SuccessAnswer(const TServiceOperation& operation) {
    const TOperationDoc& doc = operation.Doc;
    TApiAnswer answer;
    // The fixed text of the success answer; what it holds is told by its schema.
    answer.Description = "Successful response";
    if (operation.ResultKind == TServiceResultKind::None) {
        answer.Status = "204";
        return answer;
    }
    answer.Status = "200";
    answer.Body = TApiAnswer::TBody::Json;
    boost::json::object properties;
    boost::json::array required;
    for (const auto& field : doc.ResultFields) {
        properties[field.Name] = boost::json::object{{"type", "string"}, {"description", field.Description}};
        // Only fields marked Always become required, so that a client does not count on a member
        // that may be absent.
        if (field.Always) required.emplace_back(field.Name);
    }
    if (operation.ResultKind == TServiceResultKind::String && properties.empty()) {
        properties["value"] =
            boost::json::object{{"type", "string"}, {"description", "The operation's result."}};
        required.emplace_back("value");
    }
    answer.Schema = {{"type", "object"}};
    if (operation.ResultKind == TServiceResultKind::String)
        answer.Schema["description"] = "The result as the member \"value\".";
    if (!properties.empty()) answer.Schema["properties"] = std::move(properties);
    // Left out when empty, because the schema form that Swagger 2 uses demands at least one name
    // in "required".
    if (!required.empty()) answer.Schema["required"] = std::move(required);
    answer.Example = doc.ResultExample;
    return answer;
}

} // namespace

std::vector<TApiOperation> DescribeOperations(const std::vector<TServiceContract>& contracts, bool jwt) {
    std::vector<TApiOperation> operations;
    for (const auto& contract : contracts)
        for (const auto& operation : contract.Operations) {
            const TOperationDoc& doc = operation.Doc;
            TApiOperation described;
            // For the operation Login of the route AuthService this gives the path
            // "/AuthService/Login", the id "AuthService.Login" and the tag "AuthService".
            described.Path = "/" + contract.RouteName + "/" + operation.Name;
            // Any method other than exactly "GET" is described as a post. InQuery below and the
            // 415 in HostAnswers rest on the same test, so the three have to change together.
            described.Method = operation.Method == "GET" ? "get" : "post";
            described.OperationId = contract.RouteName + "." + operation.Name;
            described.Tag = contract.RouteName;
            described.Summary = doc.Summary.empty() ? operation.Name : doc.Summary;
            described.Description = doc.Description.empty() ? "The operation " + operation.Name + " of " +
                                                                  contract.RouteName + "."
                                                            : doc.Description;
            described.InQuery = operation.Method == "GET";
            // With jwt the token is declared for the server as a whole, so the mark on a single
            // operation is set only without it.
            described.NeedsToken = doc.NeedsToken && !jwt;
            for (const auto& name : operation.Parameters) {
                // A parameter without a doc, or with an empty description, gets a text made from
                // its name. A missing doc also leaves the example empty, which makes BodySchema
                // drop the example of the whole body.
                const TParameterDoc* parameter = ParameterDocOf(doc, name);
                described.Parameters.push_back({name,
                                                parameter && !parameter->Description.empty()
                                                    ? parameter->Description
                                                    : "The parameter " + name + ", as text.",
                                                parameter ? parameter->Example : ""});
            }
            // The integer key makes the failures come out in ascending order and lets an
            // operation's own error take the place of the host's whole answer, headers and body
            // kind included. Of two own errors with one status the later wins. An own 503 thus
            // loses the host's Retry-After, which the last loop puts back.
            std::map<int, TApiAnswer> errors = HostAnswers(operation, jwt);
            for (const auto& error : doc.Errors)
                errors[error.Status] =
                    ErrorAnswer(error.Status, error.Description, error.Code, error.Message);
            described.Answers.push_back(SuccessAnswer(operation));
            // The map is not used again, so its answers can be moved out.
            for (auto& [status, answer] : errors)
                described.Answers.push_back(std::move(answer));
            // Retry-After, when an operation's own answer says so.
            for (auto& answer : described.Answers)
                if ((answer.Status == "429" || answer.Status == "503") && answer.Headers.empty())
                    answer.Headers.emplace_back("Retry-After", "Seconds to wait before trying again.");
            operations.push_back(std::move(described));
        }
    return operations;
}

// Both levels list their members as required, so a client may rely on finding error, code and
// message in a body of this schema.
boost::json::object ErrorBodySchema() {
    boost::json::object detail{
        {"type", "object"},
        {"required", boost::json::array{"code", "message"}},
        {"properties",
         boost::json::object{
             {"code", boost::json::object{{"type", "string"},
                                          {"description", "What kind of failure, for programs: "
                                                          "\"Unauthorized\", \"MissingParameter\", ..."}}},
             {"message",
              boost::json::object{{"type", "string"}, {"description", "The failure, for people."}}}}}};
    return {{"type", "object"},
            {"description", "The body of every error answer of the service."},
            {"required", boost::json::array{"error"}},
            {"properties", boost::json::object{{"error", std::move(detail)}}}};
}

boost::json::object BodySchema(const TApiOperation& operation) {
    boost::json::object properties;
    boost::json::array required;
    boost::json::object example;
    // Stays true only while every parameter so far has an example. With "ann" for the first and
    // none for the second it ends false, and the body's example is left out rather than shown with
    // an empty string in it. Without parameters it stays true and the example is an empty object.
    bool examples = true;
    for (const auto& parameter : operation.Parameters) {
        boost::json::object property{{"type", "string"}, {"description", parameter.Description}};
        // A parameter's own example is kept even when the example of the whole body is dropped.
        if (!parameter.Example.empty()) property["example"] = parameter.Example;
        examples = examples && !parameter.Example.empty();
        example[parameter.Name] = parameter.Example;
        properties[parameter.Name] = std::move(property);
        required.emplace_back(parameter.Name);
    }
    boost::json::object schema{
        {"type", "object"},
        {"description", "The parameters as members of one JSON object, each a string."},
        {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    if (examples) schema["example"] = std::move(example);
    return schema;
}

std::string ApiDescriptionText(bool jwt) {
    std::string text =
        "Every operation takes its parameters as the string members of one JSON object (the body of a "
        "POST, the query of a GET) and answers JSON; a failure answers the error body "
        "{\"error\": {\"code\", \"message\"}}. Every answer carries the header X-Request-Id, which the "
        "server's log names too.";
    // Goes with the 401 that HostAnswers adds under the same flag.
    if (jwt)
        text += " Every operation needs the token that the authentication server's Login answers, sent as "
                "the header `Authorization: Bearer <token>`.";
    return text;
}

std::string TagDescription(const std::string& routeName) {
    return "The operations of " + routeName + ".";
}
