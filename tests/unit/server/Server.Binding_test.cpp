/*
 * Checks how an HTTP request becomes the arguments of a service operation: the media type tests,
 * the binding of JSON body members to parameters, and the splitting of a query. The binding tests
 * go through one helper that parses the body, binds it and returns either the joined arguments or
 * the failure as text. Success and refusal can therefore both be written as plain strings in a
 * table.
 */
#include "server/Server.Binding.h"

#include <gtest/gtest.h>

#include "server/Server.Errors.h"

namespace {

// Binding is tested with the parameter names alone, so no service has to be registered.
TServiceOperation Operation(std::vector<std::string> parameters) {
    TServiceOperation operation;
    operation.Name = "Op";
    operation.Method = "POST";
    operation.Parameters = std::move(parameters);
    return operation;
}

// The arguments a body binds to, or the failure's "code: message".
std::string Bind(const std::vector<std::string>& parameters, const std::string& body) {
    try {
        std::string joined;
        for (const auto& arg : BindParameters(Operation(parameters), ParseBodyMembers(body)))
            joined += (joined.empty() ? "" : "|") + arg;
        return joined;
    } catch (const EHttpException& e) {
        // The failure is turned into status, code and message, so the tables pin what a client is
        // told. Another exception type is not caught here and fails the test.
        auto answer = ErrorAnswerOf(e);
        return std::to_string(answer.Status) + " " + answer.Code + ": " + answer.Message;
    }
}

// Parameters after ";" and surrounding spaces are ignored, and so is letter case. A missing type
// passes as JSON, but a wildcard does not, since it cannot describe a body that was sent.
TEST(Binding, ContentTypeAdmitsOnlyJson) {
    struct Case {
        const char* type;
        bool json;
    } cases[] = {
        {"", true},
        {"application/json", true},
        {"Application/JSON", true},
        {"application/json; charset=utf-8", true},
        {"  application/json  ;x", true},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsJsonContentType(c.type), c.json) << c.type;
}

// One fitting entry in the comma-separated list is enough, and its ";q=" part is not part of the
// name. Whole names are compared, so "application/json-seq" does not pass.
TEST(Binding, AcceptAdmitsJsonEntries) {
    struct Case {
        const char* accept;
        bool json;
    } cases[] = {
        {"*/*", true},
        {"application/*", true},
        {"text/html, Application/JSON;q=0.5", true},
        {"text/html,  */* ", true},
        {"text/html", false},
        {"text/*", false},
        {"", false},
        {"application/json-seq", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AcceptsJson(c.accept), c.json) << c.accept;
}

// Arguments come out in the order of the parameters, not of the body, and unknown members are
// skipped. With one parameter "value" may stand in for its name, but the real name wins wherever
// it is placed.
TEST(Binding, MembersBindToParameters) {
    const std::vector<std::string> login{"username", "password", "clientVersion"};
    const std::vector<std::string> one{"clientVersion"};
    struct Case {
        std::vector<std::string> parameters;
        const char* body;
        const char* bound;
    } cases[] = {
        {login, R"({"UserName":"u","PASSWORD":"p","clientversion":"v"})", "u|p|v"},
        {login,
         R"({"extra":{"deep":[1,2,{"a":"b"}]},"username":"u","password":"p","clientVersion":"v","n":5})",
         "u|p|v"},
        // The later of two members wins, whatever their case and whatever lies between them.
        {login, R"({"username":"a","UserName":"b","password":"p","username":"c","clientVersion":"v"})",
         "c|p|v"},
        {one, R"({"value":"1.2"})", "1.2"},
        {one, R"({"clientVersion":"1","value":"2"})", "2"},
        {one, R"({"value":"2","clientVersion":"1"})", "1"},
        {one, R"({"clientVersion":"caf\u00e9 \"q\""})", "caf\xC3\xA9 \"q\""},
        {{}, R"({"anything":1})", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bind(c.parameters, c.body), c.bound) << c.body;
}

// An empty body counts as having no members and so reports a missing parameter, while three spaces
// are parsed and fail as incomplete JSON. The last of two equal members decides even when it is
// null, so the earlier valid string does not rescue the call.
TEST(Binding, MissingAndMalformedValuesAreRefused) {
    const std::vector<std::string> login{"username", "password", "clientVersion"};
    const std::vector<std::string> one{"clientVersion"};
    struct Case {
        std::vector<std::string> parameters;
        std::string body;
        const char* failure;
    } cases[] = {
        {login, "", "400 MissingParameter: Missing value for parameter \"username\""},
        {login, R"({"username":"u","clientVersion":"v"})",
         "400 MissingParameter: Missing value for parameter \"password\""},
        // "value" names the parameter only in lower case and only for a one-parameter operation.
        {one, R"({"Value":"1"})", "400 MissingParameter: Missing value for parameter \"clientVersion\""},
        {login, R"({"value":"1","password":"p","clientVersion":"v"})",
         "400 MissingParameter: Missing value for parameter \"username\""},
        {one, R"({"clientVersion":5})",
         "400 InvalidJson: Value of parameter \"clientVersion\" is not a JSON string"},
        {one, R"({"clientVersion":"1","clientVersion":null})",
         "400 InvalidJson: Value of parameter \"clientVersion\" is not a JSON string"},
        {one, R"({"clientVersion":"1")", "400 InvalidJson: incomplete JSON"},
        {one, "not json", "400 InvalidJson: syntax error"},
        {one, R"({"clientVersion":"1"} x)", "400 InvalidJson: extra data"},
        {one, "   ", "400 InvalidJson: incomplete JSON"},
        {one, R"(["clientVersion"])", "400 InvalidJson: JSON object expected"},
        {one, "\"text\"", "400 InvalidJson: JSON object expected"},
        {one, "{\"clientVersion\":\"\xFF\"}", "400 InvalidJson: syntax error"},
        {one, std::string(100000, '['), "400 InvalidJson: too deep"},
        {one, "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", "400 InvalidJson: too deep"},
    };
    // The body is cut to 80 characters in the failure text, as one case is 100000 brackets long.
    for (const auto& c : cases)
        EXPECT_EQ(Bind(c.parameters, c.body), c.failure) << c.body.substr(0, 80);
    // Nesting up to the limit is accepted.
    EXPECT_EQ(Bind(one, "{\"a\":" + std::string(63, '[') + std::string(63, ']') + ",\"value\":\"v\"}"), "v");
}

TEST(Binding, QueryPairsAreDecoded) {
    // Pairs keep their order and duplicates stay, so "a" appears twice. A name without "=" gets an
    // empty value, the empty pair between "&&" is dropped, and "+" and "%20" both become a space.
    TNamedValues expected{{"a", "1 2"}, {"b", ""}, {"c d", "x/y"}, {"a", "3"}};
    EXPECT_EQ(ParseQuery("?a=1+2&b&c%20d=x%2Fy&&a=3"), expected);
    EXPECT_TRUE(ParseQuery("").empty());
    EXPECT_TRUE(ParseQuery("?").empty());
}

} // namespace
