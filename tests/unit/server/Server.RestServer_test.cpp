/*
 * Starts real auth server modules on loopback ports and checks through an HTTP client how requests
 * become calls on service objects and how results, errors and refusals become answers. The
 * contracts are registered during static initialisation, and StartAuthServer picks them by a name
 * matched without regard to case. TTestService and the objects it hands over report to the global
 * Events list, which the fixture settles before each of its tests. Gate holds calls open so that a
 * test can fill the bound on concurrent calls. The fixture's tests share one module, while the
 * RestServerModule tests start their own.
 */
#include "server/Server.RestServer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/Auth.Server.Module.h"
#include "server/Server.Errors.h"
#include "server/Server.OperationContext.h"
#include "support/CollectingAppender.h"
#include "support/HttpClient.h"
#include "support/LoopbackSettings.h"
#include "support/ServerSettings.h"

namespace {

// GoogleTest owns the environment and deletes it, so nothing here may free it. A static
// initialiser registers it before the tests are run.
const auto* const LOOPBACK = ::testing::AddGlobalTestEnvironment(new TLoopbackSettings);

// The base path given to StartAuthServer plus the "auth" segment that the module adds itself. The
// closing slash lets a test append "TestService/Echo" directly.
const std::string BASE_PATH = "/korvl/brenmoor/auth/";

// What the service objects and the objects they hand to the request did, in order.
struct TEvents {
    // Guards List: service objects report from the server's threads while the test thread reads.
    std::mutex Lock;
    std::vector<std::string> List;
    void Add(std::string event) {
        std::lock_guard guard(Lock);
        List.push_back(std::move(event));
    }
    // Reads and empties the list under one lock, so an event added meanwhile lands either in this
    // result or in the next one and is not lost between the two.
    std::vector<std::string> Take() {
        std::lock_guard guard(Lock);
        return std::exchange(List, {});
    }
    // Drops what the requests of an earlier test still report: their managed objects go a moment
    // after their answers. Waits until no event has come for 50 ms.
    void Settle() {
        // No list can have this size, so the first pass does not return. Even an empty list is
        // watched for one full pause before it counts as quiet.
        size_t seen = SIZE_MAX;
        while (true) {
            {
                std::lock_guard guard(Lock);
                if (List.size() == seen) {
                    List.clear();
                    return;
                }
                seen = List.size();
            }
            // Sleeps after the lock is released; with it held, Add would block and a late event
            // could not show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The events once there are count of them: managed objects go after the answer has been sent,
    // so the last events may come a moment after the client has read it. Gives up after 5 s.
    std::vector<std::string> WaitFor(size_t count) {
        // 500 passes of 10 ms make the 5 s. With count 0 the loop ends on its first pass, so an
        // expected empty list is compared with what has arrived by then.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard guard(Lock);
                if (List.size() >= count) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After a timeout this returns what there is, so the caller's comparison shows which
        // events are absent. It may also return more than count, which exposes unexpected events.
        return Take();
    }
} Events;

// An object an operation hands to the request's managed objects.
class TTracked {
public:
    explicit TTracked(std::string name) : FName(std::move(name)) {}
    // Reporting from the destructor makes the event's place in the list show when the last
    // reference went.
    ~TTracked() { Events.Add("freed " + FName); }

private:
    std::string FName;
};

// The second argument is the class name as text. The "database" case expects the error code
// "DatabaseError", which is that name without its leading E.
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(std::string message) : Exception(std::move(message), "EDatabaseError") {}
};

// Requests address this as TestService, the registered name without its leading I. The names used
// in URLs and JSON are the strings in RegisterTestContracts, so renaming a method here alone does
// not change them.
class ITestService {
public:
    virtual ~ITestService() = default;
    virtual std::string Echo(const std::string& text) = 0;
    virtual std::string Join(const std::string& a, const std::string& b, const std::string& c) = 0;
    virtual std::shared_ptr<TJSONObject> Object(const std::string& kind) = 0;
    virtual std::string Fail(const std::string& kind) = 0;
    virtual std::string Find(const std::string& a) = 0;
    virtual std::string Body(const std::string& text) = 0;
    virtual void Clear() = 0;
};

// Reports the stages of its life to Events so that tests can compare their exact order. Echo and
// Fail also hand over a TTracked, which shows when the request's managed objects go in relation to
// the service object.
class TTestService : public TInterfacedObject, public ITestService {
public:
    TTestService() { Events.Add("construct"); }
    // The context must still exist here, because the destructor reads the response through it.
    // Only a nonempty body counts as an answer, so Clear, which has no result, is recorded as
    // "destroy before answer", just like a failed call.
    ~TTestService() override {
        // Whether the answer's body had been written when the object went.
        bool written = !OperationContext()->Response().BufferedBody().empty();
        Events.Add(written ? "destroy after answer" : "destroy before answer");
    }
    // The host hands the object its context before this step.
    void AfterConstruction() override {
        // A context that is not there is recorded as an event of its own, so the comparison with
        // the expected list fails with a readable text.
        Events.Add(OperationContext() ? "after construction" : "after construction without a context");
    }
    void BeforeDestruction() override { Events.Add("before destruction"); }

    std::string Echo(const std::string& text) override {
        Events.Add("echo " + text);
        Manage("echo");
        return text;
    }
    std::string Join(const std::string& a, const std::string& b, const std::string& c) override {
        return a + "|" + b + "|" + c;
    }
    std::shared_ptr<TJSONObject> Object(const std::string& kind) override {
        // A null object stands for an entity that was not found: the "null" case expects 404 with
        // the code EntityNotFound, not an empty 200.
        if (kind == "null") return nullptr;
        // The expected answer lists the members in the order they are inserted below, leaves the
        // slash in "a/b" unescaped and writes the empty array as [] on one line. Changing the
        // order here changes the expected text.
        auto result = std::make_shared<TJSONObject>();
        (*result)["s"] = "a/b";
        (*result)["i"] = -3;
        (*result)["t"] = true;
        (*result)["z"] = nullptr;
        (*result)["o"] = boost::json::object{{"k", boost::json::array{1, "x"}}};
        (*result)["e"] = boost::json::array();
        // Handed to the request first: the host must not add it twice.
        OperationContext()->ManagedObjects.Add(result);
        return result;
    }
    // Each kind leaves as a different exception: "http" and "unauthorized" keep their own status,
    // 409 and 401, while "database" and the plain std::runtime_error become 500. Manage runs
    // before the throw so that a failing call also leaves an object to be freed.
    std::string Fail(const std::string& kind) override {
        Manage("fail");
        if (kind == "http") throw EHttpException(409, "conflict");
        if (kind == "unauthorized") throw EHttpUnauthorized("Invalid username or password");
        if (kind == "database") throw EDatabaseError("connection lost");
        // 42 cannot be sent as an HTTP status, which has three digits. The host is expected to
        // answer 500 and keep the message.
        if (kind == "low") throw EHttpException(42, "low status");
        throw std::runtime_error("outside failure");
    }
    std::string Find(const std::string& a) override { return "found " + a; }
    void Clear() override { Events.Add("clear"); }
    // The body of the request the object serves, read after a pause in which other requests run.
    std::string Body(const std::string&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return OperationContext()->Request().Body;
    }

private:
    // The request's list holds the only reference that remains after this call, so the TTracked is
    // destroyed when that list lets go. The expected events place this after the service object's
    // own destruction.
    void Manage(const std::string& name) {
        OperationContext()->ManagedObjects.Add(std::make_shared<TTracked>(name));
    }
};

class IBrokenService {
public:
    virtual ~IBrokenService() = default;
    virtual std::string Run() = 0;
};

// Fails after construction but before any operation can run. BrokenService/Run is expected to
// answer 503 with this message, so an exception from this step is turned into an answer in the
// same way as one from an operation.
class TBrokenService : public TInterfacedObject, public IBrokenService {
public:
    void AfterConstruction() override { throw EHttpException(503, "no database"); }
    std::string Run() override { return "ran"; }
};

class IOtherService {
public:
    virtual ~IOtherService() = default;
    virtual std::string Echo(const std::string& text) = 0;
};

// Registered under the name "Other", so a module started for "HostTest" must not serve it:
// OtherService/Echo is expected to be 404 there although the contract exists in the process.
class TOtherService : public TInterfacedObject, public IOtherService {
public:
    std::string Echo(const std::string& text) override { return text; }
};

// Calls that wait at a gate until the test opens it, as calls wait for a hung database.
struct TGate {
    // Guards Open and Made. Each change to them is made under this lock and followed by notify_all
    // on Changed.
    std::mutex Lock;
    // Serves two different waits, Hold waiting for Open and the test waiting for Made. That is why
    // notify_all is used: notify_one could wake only a thread whose condition has not changed.
    std::condition_variable Changed;
    // Nothing sets this back to false. Once the gate is open, later calls to Hold pass at once,
    // which the end of the bound test relies on.
    bool Open = false;
    int Made = 0; // service objects made
} Gate;

class IHeldService {
public:
    virtual ~IHeldService() = default;
    virtual std::string Hold() = 0;
    virtual std::string Boom() = 0;
};

class THeldService : public TInterfacedObject, public IHeldService {
public:
    // Counting in the constructor tells the test when a call has been admitted, and shows that a
    // refused call made no object.
    THeldService() {
        std::lock_guard guard(Gate.Lock);
        ++Gate.Made;
        Gate.Changed.notify_all();
    }
    std::string Hold() override {
        std::unique_lock lock(Gate.Lock);
        // The predicate covers spurious wake-ups and a gate opened before the call arrived. The
        // wait gives up the lock, so other calls can still be counted and the test can open the
        // gate.
        Gate.Changed.wait(lock, [] { return Gate.Open; });
        return "passed";
    }
    std::string Boom() override { throw std::runtime_error("boom"); }
};

// Answers the name of the thread that runs it: "http-io" or "http-worker".
class IThreadService {
public:
    virtual ~IThreadService() = default;
    virtual std::string Quick() = 0;
    virtual std::string Slow() = 0;
};

class TThreadService : public TInterfacedObject, public IThreadService {
public:
    std::string Quick() override { return ThreadName(); }
    std::string Slow() override { return ThreadName(); }

private:
    static std::string ThreadName() {
        // A Linux thread name takes at most 16 bytes with its terminator, so it fits. The zero
        // fill leaves an empty string should the call fail.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return name;
    }
};

// The second string of each registration is the name StartAuthServer selects by. All contracts of
// a process share one registry, so a test sees only the services whose name matches the one it
// starts with.
void RegisterTestContracts() {
    auto quick = ServiceOperation("Quick", &IThreadService::Quick, {});
    // Cleared for Quick alone. Slow keeps the default, which the worker test expects to mean that
    // it may block.
    quick.MayBlock = false;
    RegisterServiceContract<IThreadService, TThreadService>(
        "IThreadService", "BoundTest", {quick, ServiceOperation("Slow", &IThreadService::Slow, {})});
    RegisterServiceContract<IHeldService, THeldService>("IHeldService", "BoundTest",
                                                        {ServiceOperation("Hold", &IHeldService::Hold, {}),
                                                         ServiceOperation("Boom", &IHeldService::Boom, {})});
    // The listed parameter names are what JSON members and query fields are matched with, and they
    // must stand in the order of the C++ arguments. An operation registered without a method
    // answers to POST; Find is the one that takes GET.
    RegisterServiceContract<ITestService, TTestService>(
        "ITestService", "HostTest",
        {ServiceOperation("Echo", &ITestService::Echo, {"text"}),
         ServiceOperation("Join", &ITestService::Join, {"a", "b", "c"}, "POST"),
         ServiceOperation("Object", &ITestService::Object, {"kind"}),
         ServiceOperation("Fail", &ITestService::Fail, {"kind"}),
         ServiceOperation("Find", &ITestService::Find, {"a"}, "GET"),
         ServiceOperation("Body", &ITestService::Body, {"text"}),
         ServiceOperation("Clear", &ITestService::Clear, {})});
    // The spelling differs from "HostTest" above and from the fixture's "hosttest". BrokenService
    // is still served beside TestService, which holds only while the match ignores case.
    RegisterServiceContract<IBrokenService, TBrokenService>(
        "IBrokenService", "HOSTTEST", {ServiceOperation("Run", &IBrokenService::Run, {})});
    RegisterServiceContract<IOtherService, TOtherService>(
        "IOtherService", "Other", {ServiceOperation("Echo", &IOtherService::Echo, {"text"})});
}

// Before any test: each test may run in a process of its own.
const bool Registered = (RegisterTestContracts(), true);

// Joins the lines with CRLF and puts none after the last, so the text can be compared byte for
// byte with an answer's body and its size with Content-Length.
std::string Indented(std::initializer_list<std::string> lines) {
    std::string text;
    // An empty text means that no line has been added yet, so the first line must not be empty or
    // its line break would be lost.
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return text;
}

// Inserts both values as they are, so a quote inside message must arrive already escaped for JSON.
// Written as \\\" in the source, it reaches the expected body as \".
std::string ErrorText(const std::string& code, const std::string& message) {
    return Indented({"{", "    \"error\": {", "        \"code\": \"" + code + "\",",
                     "        \"message\": \"" + message + "\"", "    }", "}"});
}

class RestServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, which Call reads back from the dispatcher, so
    // parallel test processes do not compete for one.
    static void SetUpTestSuite() {
        TCollectingAppender::Global();
        Module = std::make_unique<TAuthServerModule>(TestServerSettings());
        Module->StartAuthServer("http://127.0.0.1:0/korvl/brenmoor/", "hosttest");
    }
    static void TearDownTestSuite() { Module.reset(); }
    void SetUp() override { Events.Settle(); }

    // Static, so the client threads of the concurrency test can call it without capturing the
    // fixture. The path is relative to BASE_PATH and may carry a query.
    static THttpClientResponse Call(const std::string& method, const std::string& path,
                                    const std::string& body = "",
                                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return THttpClient::Fetch(Module->HttpDispatcher().Port(), method, BASE_PATH + path, headers, body);
    }

    // Static because GoogleTest makes a new fixture object for each test, while the running server
    // has to last for the whole suite.
    static inline std::unique_ptr<TAuthServerModule> Module;
};

// Parameter names match ignoring case, so "A" fills a, and the unknown member "d" is ignored. Echo
// also takes its one parameter from a member "value", which wins over ?text=query. That name is
// exact: {"Value":"v"} ends in 400 for the absent "text".
TEST_F(RestServerTest, AnswersFollowTheServiceConventions) {
    using THeaders = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string method, path, body;
        THeaders headers;
        int status;
        // The exact body. It is empty for the 405 cases, unlike the 404 ones, whose JSON error
        // repeats the path below the base path.
        std::string answer;
    } cases[] = {
        {"POST",
         "TestService/Join",
         R"({"A":"1","b":"2","C":"3"})",
         {},
         200,
         Indented({"{", "    \"value\": \"1|2|3\"", "}"})},
        {"POST",
         "TESTSERVICE/join",
         R"({"a":"1","b":"2","c":"3","d":"4"})",
         {},
         200,
         Indented({"{", "    \"value\": \"1|2|3\"", "}"})},
        {"POST",
         "TestService/Echo?text=query",
         R"({"value":"body"})",
         {{"Content-Type", "application/JSON; charset=utf-8"}},
         200,
         Indented({"{", "    \"value\": \"body\"", "}"})},
        {"POST",
         "TestService/Object",
         R"({"kind":"full"})",
         {},
         200,
         Indented({"{", "    \"s\": \"a/b\",", "    \"i\": -3,", "    \"t\": true,", "    \"z\": null,",
                   "    \"o\": {", "        \"k\": [", "            1,", "            \"x\"", "        ]",
                   "    },", "    \"e\": []", "}"})},
        {"GET",
         "TestService/Find?a=x%20y",
         "",
         {},
         200,
         Indented({"{", "    \"value\": \"found x y\"", "}"})},
        {"POST",
         "TestService/Nope",
         "{}",
         {},
         404,
         ErrorText("UrlInfoError", "Unknown path \\\"TestService/Nope\\\"")},
        {"POST",
         "TestService/Join/more",
         "{}",
         {},
         404,
         ErrorText("UrlInfoError", "Unknown path \\\"TestService/Join/more\\\"")},
        {"POST",
         "OtherService/Echo",
         "{}",
         {},
         404,
         ErrorText("UrlInfoError", "Unknown path \\\"OtherService/Echo\\\"")},
        {"POST", "", "{}", {}, 404, ErrorText("UrlInfoError", "Unknown path \\\"\\\"")},
        {"GET", "TestService/Join", "", {}, 405, ""},
        {"POST", "TestService/Find", "{}", {}, 405, ""},
        {"POST",
         "TestService/Join",
         "{}",
         {{"Content-Type", "text/plain"}},
         415,
         ErrorText("UnsupportedMediaType", "Unsupported media type: text/plain")},
        {"POST", "TestService/Join", R"({"a":)", {}, 400, ErrorText("InvalidJson", "incomplete JSON")},
        {"POST", "TestService/Join", std::string(5000, '['), {}, 400, ErrorText("InvalidJson", "too deep")},
        {"POST",
         "TestService/Join",
         "",
         {},
         400,
         ErrorText("MissingParameter", "Missing value for parameter \\\"a\\\"")},
        {"POST",
         "TestService/Echo",
         R"({"Value":"v"})",
         {},
         400,
         ErrorText("MissingParameter", "Missing value for parameter \\\"text\\\"")},
        {"POST",
         "TestService/Object",
         R"({"kind":"null"})",
         {},
         404,
         ErrorText("EntityNotFound", "Requested entity does not exist")},
        {"POST", "TestService/Fail", R"({"kind":"http"})", {}, 409, ErrorText("Exception", "conflict")},
        {"POST",
         "TestService/Fail",
         R"({"kind":"unauthorized"})",
         {},
         401,
         ErrorText("Unauthorized", "Invalid username or password")},
        {"POST",
         "TestService/Fail",
         R"({"kind":"database"})",
         {},
         500,
         ErrorText("DatabaseError", "connection lost")},
        {"POST", "TestService/Fail", R"({"kind":"low"})", {}, 500, ErrorText("Exception", "low status")},
        {"POST",
         "TestService/Fail",
         R"({"kind":"other"})",
         {},
         500,
         ErrorText("Exception", "outside failure")},
        {"POST", "BrokenService/Run", "", {}, 503, ErrorText("Exception", "no database")},
        {"POST",
         "TestService/Echo",
         R"({"text":"t"})",
         {{"Accept", "text/html"}},
         415,
         ErrorText("UnsupportedMediaType", "Unsupported media type: text/html")},
        {"POST",
         "TestService/Echo",
         R"({"text":"t"})",
         {{"Accept", "text/html, application/*;q=0.1"}},
         200,
         Indented({"{", "    \"value\": \"t\"", "}"})},
        {"POST",
         "TestService/Echo",
         R"({"text":"t"})",
         {{"Accept", "*/*"}},
         200,
         Indented({"{", "    \"value\": \"t\"", "}"})},
    };
    for (const auto& c : cases) {
        // Cutting the body to 40 characters keeps the 5000 brackets out of a failure message.
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 40));
        auto response = Call(c.method, c.path, c.body, c.headers);
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.Body, c.answer);
        // Expected on errors as well as results, since every case here is answered by the service
        // host.
        EXPECT_EQ(response.Header("service-version"), "2");
        EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
        // For an empty answer this is "0": the header must be present and not left out.
        EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.answer.size()));
        if (!c.answer.empty()) {
            EXPECT_EQ(response.Header("Content-Type"), "application/json");
        }
    }
}

// "After answer" in these events means that the body is already in the response buffer, not that
// the client has it. With text/html the operation runs but its result is never written, hence
// "destroy before answer" after "echo a".
TEST_F(RestServerTest, ServiceObjectLivesForOneRequestAndManagedObjectsAfterIt) {
    struct Case {
        std::string path, body, accept;
        std::vector<std::string> events;
    } cases[] = {
        {"TestService/Echo",
         R"({"text":"t"})",
         "",
         {"construct", "after construction", "echo t", "before destruction", "destroy after answer",
          "freed echo"}},
        {"TestService/Fail",
         R"({"kind":"http"})",
         "",
         {"construct", "after construction", "before destruction", "destroy before answer", "freed fail"}},
        // The Accept check comes after the operation: it ran, and what it handed over is still freed.
        {"TestService/Echo",
         R"({"text":"a"})",
         "text/html",
         {"construct", "after construction", "echo a", "before destruction", "destroy before answer",
          "freed echo"}},
        // A request that fails before the operation never creates a service object.
        {"TestService/Echo", "{}", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty accept stands for sending no header at all, not one with an empty value.
        if (!c.accept.empty()) headers.emplace_back("Accept", c.accept);
        Call("POST", c.path, c.body, headers);
        EXPECT_EQ(Events.WaitFor(c.events.size()), c.events);
    }
}

// The pause in Body makes the eight requests overlap. Each client must get its own body back; a
// context shared between requests would return the text of another one.
TEST_F(RestServerTest, ConcurrentRequestsEachSeeTheirOwnContext) {
    std::vector<std::thread> clients;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed and no element moves.
    std::vector<std::string> answers(8);
    for (size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&answers, i] {
            // Body returns the raw request text, not the parameter, so client 3 expects the whole
            // of {"text":"3"} inside "value".
            auto response = Call("POST", "TestService/Body", R"({"text":")" + std::to_string(i) + "\"}");
            answers[i] = boost::json::parse(response.Body).at("value").as_string().c_str();
        });
    for (auto& client : clients)
        client.join();
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], R"({"text":")" + std::to_string(i) + "\"}");
    // The events of eight overlapping calls come in no fixed order, so they are dropped unchecked.
    Events.Take();
}

// The same Accept header gives 415 for Echo. Here it has no effect, because an answer without a
// body has no type to agree on.
TEST_F(RestServerTest, OperationWithoutResultAnswersNoContent) {
    auto response = Call("POST", "TestService/Clear", "", {{"Accept", "text/html"}});
    EXPECT_EQ(response.StatusCode, 204);
    EXPECT_EQ(response.Body, "");
    EXPECT_EQ(response.Header("service-version"), "2");
    EXPECT_EQ(Events.WaitFor(5), (std::vector<std::string>{"construct", "after construction", "clear",
                                                           "before destruction", "destroy before answer"}));
}

TEST_F(RestServerTest, ChainLogsTheFinalStatusAndCompressesLargeAnswers) {
    auto& log = TCollectingAppender::Global();
    // The counts below are exact, so lines logged by earlier requests have to go first.
    log.Take();
    // Long enough for the answer to be compressed. The answer to "t" below stays plain although it
    // sends the same Accept-Encoding, so the size matters too.
    const std::string text(2000, 'x');
    auto large =
        Call("POST", "TestService/Echo", R"({"text":")" + text + "\"}", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(large.StatusCode, 200);
    EXPECT_EQ(large.Header("Content-Encoding"), "gzip");
    EXPECT_TRUE(large.Chunked);
    // Searches within the value because Vary may name other headers as well.
    EXPECT_NE(large.Header("Vary").find("Accept-Encoding"), std::string::npos);
    auto small = Call("POST", "TestService/Echo", R"({"text":"t"})", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(small.Header("Content-Encoding"), "");
    // Both Echo calls above log this same line, the compressed one included, hence 2.
    EXPECT_EQ(log.Count("1|--Resp.StatusCode: 200 Resp.StatusReason: OK on POST "
                        "/korvl/brenmoor/auth/TestService/Echo HTTP/1.1"),
              2u);
    Call("GET", "TestService/Echo");
    EXPECT_EQ(log.Count("1|--Resp.StatusCode: 405 Resp.StatusReason: Method Not Allowed on GET "
                        "/korvl/brenmoor/auth/TestService/Echo HTTP/1.1"),
              1u);
}

TEST_F(RestServerTest, PreflightNeverReachesTheService) {
    auto response = Call("OPTIONS", "TestService/Echo", "",
                         {{"Origin", "http://client.test"},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(response.Header("Access-Control-Allow-Headers"), "content-type");
    // The service host puts this header on its answers, so its absence shows that the preflight
    // was answered before reaching the host.
    EXPECT_FALSE(response.Headers.Has("service-version"));
    EXPECT_TRUE(Events.Take().empty());
}

TEST(RestServerModule, BaseUrlGetsOneSlashBeforeTheSegmentAndNoneAfter) {
    auto& log = TCollectingAppender::Global();
    for (const std::string base : {"http://127.0.0.1:0/x/y/", "http://127.0.0.1:0/x/y"}) {
        SCOPED_TRACE(base);
        log.Take();
        TAuthServerModule module(TestServerSettings());
        module.StartAuthServer(base, "HostTest");
        // BaseUrl keeps the configured port 0; the port really bound comes from the dispatcher
        // below.
        EXPECT_EQ(module.RestServer().BaseUrl(), "http://127.0.0.1:0/x/y/auth");
        EXPECT_EQ(log.Count("1|Auth server module listening at \"http://127.0.0.1:0/x/y/auth\""), 1u);
        uint16_t port = module.HttpDispatcher().Port();
        // Prefix, service and operation are all in a different case. A 405 rather than a 404 shows
        // that the operation was found and only the method was wrong.
        auto wrongMethod = THttpClient::Fetch(port, "POST", "/X/Y/AUTH/testservice/find", {}, "{}");
        EXPECT_EQ(wrongMethod.StatusCode, 405);
        EXPECT_EQ(wrongMethod.Header("Allow"), "GET");
        EXPECT_EQ(THttpClient::Fetch(port, "GET", "/x/y/auth/TestService/Echo").Header("Allow"), "POST");
        // "authx" begins with "auth" but is another segment, so the prefix must not match. The
        // empty body tells this 404 from the service host's own, which carries a JSON error.
        auto outside = THttpClient::Fetch(port, "POST", "/x/y/authx/TestService/Echo", {}, R"({"text":"t"})");
        EXPECT_EQ(outside.StatusCode, 404);
        EXPECT_EQ(outside.Body, "");
    }
}

TEST(RestServerModule, FailedStartIsRaisedWithNothingLoggedAndFreeingStops) {
    auto& log = TCollectingAppender::Global();
    auto first = std::make_unique<TAuthServerModule>(TestServerSettings());
    first->StartAuthServer("http://127.0.0.1:0/twice", "HostTest");
    uint16_t port = first->HttpDispatcher().Port();
    // The second module asks for the same prefix on the port the first was given.
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/twice";
    // Starting the first module logged its listening line; it must go so that the check below sees
    // only what the failed start logs.
    log.Take();
    TAuthServerModule second(TestServerSettings());
    EXPECT_THROW(second.StartAuthServer(base, "HostTest"), Exception);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_FALSE(second.HttpDispatcher().Active());
    // The module started first keeps serving.
    EXPECT_EQ(
        THttpClient::Fetch(port, "POST", "/twice/auth/TestService/Join", {}, R"({"a":"","b":"","c":""})")
            .StatusCode,
        200);
    first.reset();
    // Destroying the module must close its port. A server still listening would answer with a
    // status, and Fetch would not throw.
    EXPECT_THROW(THttpClient::Fetch(port, "POST", "/twice/auth/TestService/Join", {}, "{}"),
                 std::runtime_error);
}

// Fills both places with calls held at the gate, checks what is refused and what still answers,
// then opens the gate and checks that the places come back.
TEST(RestServerModule, CallsPastTheBoundAre503WithoutAServiceObjectWhileThePagesAnswer) {
    constexpr int BOUND = 2;
    TAuthServerModule module(TestServerSettings());
    module.RestServer().SetMaxConcurrentCalls(BOUND);
    module.StartAuthServer("http://127.0.0.1:0/korvl/brenmoor/", "BoundTest");
    const uint16_t port = module.HttpDispatcher().Port();
    auto call = [&](const std::string& operation) {
        return THttpClient::Fetch(port, "POST", BASE_PATH + "HeldService/" + operation, {}, "{}");
    };
    std::vector<std::thread> held;
    // One slot for each thread, read only after the threads have been joined.
    std::vector<int> heldStatus(BOUND);
    // However the test ends, the held calls go through and their threads end.
    struct TOpenAtEnd {
        // A failed ASSERT leaves the test at once, and destroying a thread that is still joinable
        // ends the process. This object is declared after held and module, so it is destroyed
        // first, while both still exist.
        std::vector<std::thread>& Threads;
        ~TOpenAtEnd() {
            {
                // The lock must be released before the joins below: a held call needs it to return
                // from its wait, so joining with it held would deadlock.
                std::lock_guard guard(Gate.Lock);
                Gate.Open = true;
                Gate.Changed.notify_all();
            }
            // On the normal way out the test has already joined these threads, and joining one
            // again would throw.
            for (auto& thread : Threads)
                if (thread.joinable()) thread.join();
        }
    } openAtEnd{held};
    for (int i = 0; i < BOUND; ++i)
        held.emplace_back([&, i] {
            // An exception leaving a thread function would end the process. As -1 it makes the
            // final comparison fail instead.
            try {
                heldStatus[i] = call("Hold").StatusCode;
            } catch (const std::exception&) {
                heldStatus[i] = -1;
            }
        });
    {
        std::unique_lock lock(Gate.Lock);
        // Only when both objects exist are both places known to be taken; without this wait a call
        // below could get a place itself and hang. Made is not reset, so the exact comparison
        // needs that no earlier test in the process makes a THeldService.
        ASSERT_TRUE(Gate.Changed.wait_for(lock, std::chrono::seconds(10), [] { return Gate.Made == BOUND; }));
    }
    // Boom would answer 500 if it ran, so 503 for it also shows that the refusal comes before the
    // operation.
    for (const std::string operation : {"Hold", "Boom"}) {
        SCOPED_TRACE(operation);
        auto refused = call(operation);
        EXPECT_EQ(refused.StatusCode, 503);
        EXPECT_EQ(refused.Header("Retry-After"), "1");
        EXPECT_EQ(refused.Header("Content-Type"), "application/json");
        EXPECT_EQ(refused.Body,
                  ErrorText("ServiceUnavailable", "Too many calls in progress; try again shortly"));
    }
    EXPECT_EQ(THttpClient::Fetch(port, "GET", BASE_PATH + "swaggerui").StatusCode, 200);
    EXPECT_EQ(THttpClient::Fetch(port, "GET", BASE_PATH + "openapi/swagger.json").StatusCode, 200);
    // An operation that never blocks takes no place of the bound.
    EXPECT_EQ(THttpClient::Fetch(port, "POST", BASE_PATH + "ThreadService/Quick", {}, "{}").StatusCode, 200);
    {
        std::lock_guard guard(Gate.Lock);
        EXPECT_EQ(Gate.Made, BOUND) << "a refused call made no service object";
        Gate.Open = true;
        Gate.Changed.notify_all();
    }
    for (auto& thread : held)
        thread.join();
    EXPECT_EQ(heldStatus, std::vector<int>(BOUND, 200));
    // Every call gives its place back, a failing one too.
    for (int i = 0; i < 2 * BOUND; ++i)
        EXPECT_EQ(call("Boom").StatusCode, 500);
    // The four failing calls above exceed the bound of 2: had each kept its place, the third would
    // have been 503. Hold returns at once because the gate stays open.
    EXPECT_EQ(call("Hold").StatusCode, 200);
}

// Only operations that may block are handed to a worker; the rest of the server's answers (its
// pages, 404, 405, OPTIONS, operations that say they never block) are made on the I/O thread.
TEST(RestServerModule, OnlyOperationsThatMayBlockRunOnAWorker) {
    TAuthServerModule module(TestServerSettings());
    module.StartAuthServer("http://127.0.0.1:0/korvl/brenmoor/", "BoundTest");
    const uint16_t port = module.HttpDispatcher().Port();
    // Returns the string by value, since the parsed document it comes from ends with the call.
    auto value = [&](const std::string& operation) {
        auto answer = THttpClient::Fetch(port, "POST", BASE_PATH + "ThreadService/" + operation, {}, "{}");
        EXPECT_EQ(answer.StatusCode, 200) << operation;
        return boost::json::parse(answer.Body).as_object().at("value").as_string();
    };
    EXPECT_EQ(value("Quick"), "http-io");
    EXPECT_EQ(value("Slow"), "http-worker");

    const struct Case {
        const char* method;
        const char* path;
        bool mayBlock;
    } cases[] = {
        {"POST", "ThreadService/Slow", true},
        {"post", "threadservice/SLOW", false}, // methods are exact
        {"POST", "threadservice/slow", true},
        {"POST", "ThreadService/Quick", false},
        {"GET", "ThreadService/Slow", false},
        {"OPTIONS", "ThreadService/Slow", false},
        {"POST", "HeldService/Hold", true},
        {"POST", "ThreadService/Nothing", false},
        {"POST", "ThreadService/Slow/more", false},
        {"GET", "openapi/swagger.json", false},
        {"GET", "swaggerui", false},
        {"GET", "swaggerui/swagger-ui.css", false},
        {"GET", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // Built by hand and never sent: MayBlock has to decide from the request's method and path
        // alone, before any service object exists.
        THttpRequest request;
        request.Method = c.method;
        request.RawPath = BASE_PATH + c.path;
        // The three segments korvl, brenmoor and auth come before the host's own path. With
        // another count, "ThreadService" would not be read as the service name.
        request.PrefixSegmentCount = 3;
        EXPECT_EQ(module.RestServer().MayBlock(request), c.mayBlock);
    }
}

} // namespace
