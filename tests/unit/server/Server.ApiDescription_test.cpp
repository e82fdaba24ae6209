/*
 * Turns service contracts built in memory into API descriptions and reads the result back, with no
 * server running. The helpers fill in a contract from names, parameters, a result kind and
 * optional documents; DescribeOperations makes operations with paths, texts and answers from it,
 * which are then looked up by status. One test leaves the documents out to see the texts made from
 * names, the next supplies them to see what they replace. The last one passes a TApiOperation
 * filled by hand straight to BodySchema.
 */
#include "server/Server.ApiDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills in by hand what a registration would otherwise supply. No callable is set, so the result
// can be described but has no method behind it. Leaving doc out gives the undocumented case.
TServiceOperation Operation(std::string name, std::string method, std::vector<std::string> parameters,
                            TServiceResultKind result, TOperationDoc doc = {}) {
    TServiceOperation operation;
    operation.Name = std::move(name);
    operation.Method = std::move(method);
    operation.Parameters = std::move(parameters);
    operation.ResultKind = result;
    operation.Doc = std::move(doc);
    return operation;
}

// The interface name and the route name are set separately; the expected paths, tags and operation
// ids are made of the route name.
TServiceContract Contract(std::vector<TServiceOperation> operations) {
    TServiceContract contract;
    contract.InterfaceName = "ITestService";
    contract.RouteName = "TestService";
    contract.Operations = std::move(operations);
    return contract;
}

// Keeps the order of the answers, so comparing the list also checks that they are sorted by
// status.
std::vector<std::string> Statuses(const TApiOperation& operation) {
    std::vector<std::string> statuses;
    for (const auto& answer : operation.Answers)
        statuses.push_back(answer.Status);
    return statuses;
}

// The reference points into the operation, which must therefore outlive it. A missing status
// throws, which GoogleTest reports as a failure of the test, and the message names the status.
const TApiAnswer& AnswerOf(const TApiOperation& operation, const std::string& status) {
    for (const auto& answer : operation.Answers)
        if (answer.Status == status) return answer;
    throw std::runtime_error("no answer " + status);
}

} // namespace

// An operation without documents is described from its names; the host's answers depend on the
// method, the parameters and whether the server needs a token, ordered by status.
TEST(ApiDescription, UndocumentedOperationsAreDescribedFromTheirNames) {
    const auto described =
        DescribeOperations({Contract({Operation("Join", "POST", {"a", "b"}, TServiceResultKind::String),
                                      Operation("Ping", "GET", {}, TServiceResultKind::None)})},
                           false);
    // Asserted rather than expected, because the references below index into the list and would be
    // out of range if it were shorter.
    ASSERT_EQ(described.size(), 2u);
    const TApiOperation& join = described[0];
    EXPECT_EQ(join.Path, "/TestService/Join");
    // The method is given as "POST" and described in lower case, the form in which both document
    // formats use it as a key below a path.
    EXPECT_EQ(join.Method, "post");
    EXPECT_EQ(join.OperationId, "TestService.Join");
    EXPECT_EQ(join.Tag, "TestService");
    EXPECT_EQ(join.Summary, "Join");
    EXPECT_EQ(join.Description, "The operation Join of TestService.");
    EXPECT_FALSE(join.InQuery);
    ASSERT_EQ(join.Parameters.size(), 2u);
    EXPECT_EQ(join.Parameters[0].Description, "The parameter a, as text.");
    EXPECT_EQ(join.Parameters[0].Example, "");
    // The POST has a body, which brings the 415. There is no 401, since the last argument of
    // DescribeOperations said that no token is needed.
    EXPECT_EQ(Statuses(join), (std::vector<std::string>{"200", "400", "415", "500", "503"}));
    EXPECT_EQ(AnswerOf(join, "400").Example.at("error").at("code"), "MissingParameter");
    // Of the two parameters, the example names the first.
    EXPECT_EQ(AnswerOf(join, "400").Example.at("error").at("message"), "Missing value for parameter \"a\"");
    // A string result without documented fields is the member "value".
    const TApiAnswer& ok = AnswerOf(join, "200");
    EXPECT_EQ(ok.Body, TApiAnswer::TBody::Json);
    EXPECT_TRUE(ok.Schema.at("properties").as_object().contains("value"));
    EXPECT_EQ(ok.Schema.at("required"), boost::json::array{"value"});

    const TApiOperation& ping = described[1];
    EXPECT_EQ(ping.Method, "get");
    EXPECT_TRUE(ping.InQuery);
    // No body, so no 415; no parameters, so the 400 is the body that is not an object; no result: 204.
    EXPECT_EQ(Statuses(ping), (std::vector<std::string>{"204", "400", "500", "503"}));
    EXPECT_EQ(AnswerOf(ping, "400").Example.at("error").at("code"), "InvalidJson");
    EXPECT_EQ(AnswerOf(ping, "204").Body, TApiAnswer::TBody::None);

    // The same operation on a server that needs a token gains just the 401, placed between 400 and
    // 500, with a plain text body instead of the JSON error object.
    const auto withToken =
        DescribeOperations({Contract({Operation("Ping", "GET", {}, TServiceResultKind::None)})}, true);
    EXPECT_EQ(Statuses(withToken[0]), (std::vector<std::string>{"204", "400", "401", "500", "503"}));
    EXPECT_EQ(AnswerOf(withToken[0], "401").Body, TApiAnswer::TBody::PlainText);
}

// The operation's documents fill the texts, replace the host's answer of the same status, add
// Retry-After to their own 429 and 503, and mark a token only where the server needs none.
TEST(ApiDescription, DocumentedTextsAndAnswersTakePrecedence) {
    TOperationDoc doc;
    doc.Summary = "Sign in";
    doc.Description = "Signs in.";
    // The empty description of "secret" falls back to the text made from its name, while its
    // example "x" is kept.
    doc.Parameters = {{"name", "The user's name.", "ann"}, {"secret", "", "x"}};
    // The third member says whether the field is present in each result. "note" sets it to false,
    // so the schema has two properties but lists only "token" as required.
    doc.ResultFields = {{"token", "The token."}, {"note", "Sometimes.", false}};
    doc.ResultExample = boost::json::object{{"token", "t"}};
    // The 500 is a status the host already answers and takes its place; the 429 is one the host
    // does not list for such an operation and is added.
    doc.Errors = {{500, "The database is gone.", "Exception", "No database"},
                  {429, "Too many.", "TooManyRequests", "Slow down"}};
    doc.NeedsToken = true;
    // With jwt true the server asks for a token on its operations anyway, so the operation's own
    // mark is expected to be false; with jwt false it is expected to be true.
    for (const bool jwt : {false, true}) {
        SCOPED_TRACE(jwt);
        const auto described = DescribeOperations(
            {Contract({Operation("Login", "POST", {"name", "secret"}, TServiceResultKind::Object, doc)})},
            jwt);
        const TApiOperation& login = described.at(0);
        EXPECT_EQ(login.Summary, "Sign in");
        EXPECT_EQ(login.Description, "Signs in.");
        EXPECT_EQ(login.Parameters[0].Description, "The user's name.");
        EXPECT_EQ(login.Parameters[1].Description, "The parameter secret, as text.");
        EXPECT_EQ(login.Parameters[1].Example, "x");
        EXPECT_EQ(login.NeedsToken, !jwt);
        EXPECT_EQ(AnswerOf(login, "500").Example.at("error").at("message"), "No database");
        EXPECT_EQ(AnswerOf(login, "500").Description, "The database is gone.");
        const TApiAnswer& throttled = AnswerOf(login, "429");
        ASSERT_EQ(throttled.Headers.size(), 1u);
        EXPECT_EQ(throttled.Headers[0].first, "Retry-After");
        const TApiAnswer& ok = AnswerOf(login, "200");
        EXPECT_EQ(ok.Schema.at("required"), boost::json::array{"token"});
        EXPECT_EQ(ok.Schema.at("properties").as_object().size(), 2u);
        EXPECT_FALSE(ok.Schema.contains("description")); // only a string result says "value"
        EXPECT_EQ(ok.Example, doc.ResultExample);
    }
}

// The request body's schema lists every parameter as required and carries an example only when
// every parameter has one.
TEST(ApiDescription, BodySchemaExampleOnlyWhenEveryParameterHasOne) {
    TApiOperation operation;
    operation.Parameters = {{"a", "A.", "1"}, {"b", "B.", "2"}};
    boost::json::object schema = BodySchema(operation);
    EXPECT_EQ(schema.at("required"), (boost::json::array{"a", "b"}));
    EXPECT_EQ(schema.at("example"), (boost::json::object{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(schema.at("properties").at("a").at("example"), "1");
    // One missing example is enough to drop the example of the whole body, since it would lack a
    // required member. The property of "b" then has no example key at all, rather than an empty
    // text.
    operation.Parameters[1].Example.clear();
    schema = BodySchema(operation);
    EXPECT_FALSE(schema.contains("example"));
    EXPECT_FALSE(schema.at("properties").at("b").as_object().contains("example"));
    operation.Parameters.clear();
    schema = BodySchema(operation);
    // The key is left out instead of holding an empty list, which the schema rules of Swagger 2.0
    // do not allow.
    EXPECT_FALSE(schema.contains("required"));
    EXPECT_TRUE(schema.contains("example")); // no parameter lacks one
}
