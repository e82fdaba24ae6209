/*
 * Answers the requests of one REST server. ProcessRequest wraps Dispatch, which tries the public
 * paths first, then looks the two path segments up in the contracts and hands the single match to
 * RunOperation. That binds the arguments, runs the operation on a new service object and writes
 * the result. Failures travel as exceptions up to ProcessRequest, which releases the service
 * object and writes the error body. The contracts are shared by concurrent requests and stay
 * unchanged after Build; the count of calls in progress is the shared state that changes, and it
 * is atomic.
 */
#include "server/Server.RestServer.h"

#include <memory>

#include "common/Common.NoWait.h"
#include "platform/http/Http.Request.h"
#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Text.h"
#include "server/Server.BaseUrl.h"
#include "server/Server.Binding.h"
#include "server/Server.Errors.h"
#include "server/Server.OperationContext.h"
#include "server/Server.PublicPaths.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";

std::string JoinSegments(const std::vector<std::string>& segments) {
    std::string path;
    for (size_t i = 0; i < segments.size(); ++i)
        path += (i ? "/" : "") + segments[i];
    return path;
}

void WriteError(THttpResponse& response, const TErrorAnswer& answer) {
    // Once the headers are out the status can no longer change, so the failure leaves the answer
    // as it is.
    if (response.HeadersSent()) return;
    WriteFailureAnswer(response, FailureAnswer(answer, THttpFailureForm::ServiceJson));
}

[[noreturn]] void UnsupportedMediaType(const std::string& type) {
    throw EHttpException(415, "Unsupported media type: " + type, "UnsupportedMediaType");
}

// 405 with the methods the resource does answer.
void MethodNotAllowed(THttpResponse& response, const std::string& allow) {
    response.SetStatusCode(405);
    response.Headers().Set("Allow", allow);
    response.SetContentLength(0);
}

// One place among a server's operations in progress, taken when one is free and given back at the
// end of the operation.
class TCallSlot {
public:
    // Takes a place without a lock. A failed exchange reloads count with the current value, so the
    // limit is tested again before each retry. With a limit of 2 and a count of 1, one of two
    // racing calls raises it to 2 and the other then sees 2 and gives up.
    TCallSlot(std::atomic<size_t>& inProgress, size_t limit) : FInProgress(inProgress) {
        size_t count = FInProgress.load();
        do {
            if (count >= limit) return;
        } while (!FInProgress.compare_exchange_weak(count, count + 1));
        FTaken = true;
    }
    ~TCallSlot() {
        // A call that was refused never raised the count; lowering it here regardless would give
        // away a place still in use.
        if (FTaken) --FInProgress;
    }
    TCallSlot(const TCallSlot&) = delete;
    TCallSlot& operator=(const TCallSlot&) = delete;
    bool Taken() const { return FTaken; }

private:
    std::atomic<size_t>& FInProgress;
    bool FTaken = false;
};

// Runs BeforeDestruction and drops the host's reference: the implementation object is released.
void Release(std::shared_ptr<TInterfacedObject>& service) {
    // The move empties the caller's pointer first, so a second Release does nothing. Should
    // BeforeDestruction raise, the object is still dropped and BeforeDestruction is not run again
    // on the error path.
    if (auto object = std::move(service)) object->BeforeDestruction();
}

// The same on the way to an error answer: the first failure decides the answer.
void ReleaseAfterFailure(std::shared_ptr<TInterfacedObject>& service) noexcept {
    try {
        Release(service);
    } catch (...) {
    }
}

// The service object of a request: made, run and released by RunOperation.
void RunOperation(TOperationContext& operationContext, const TServiceContract& contract,
                  const TServiceOperation& operation, std::shared_ptr<TInterfacedObject>& service) {
    THttpContext& Context = operationContext.HttpContext();
    const THttpRequest& request = Context.Request;
    std::vector<TJsonMember> members;
    // Both forms end as the same member list, so binding needs no knowledge of the method. Query
    // values arrive as strings whatever the parameter's type; other methods must send a JSON body
    // or get 415.
    if (operation.Method == "GET") {
        for (auto& [name, value] : ParseQuery(request.RawQuery))
            members.push_back({std::move(name), TJsonMember::TKind::String, std::move(value)});
    } else {
        std::string contentType = request.Headers.Get("Content-Type").value_or("");
        if (!IsJsonContentType(contentType)) UnsupportedMediaType(contentType);
        members = ParseBodyMembers(request.Body);
    }
    // Binding and Admit come before the service object is made, so a call that either of them
    // refuses by raising never creates one.
    TServiceArguments args = BindParameters(operation, members);
    if (operation.Admit) operation.Admit(args, operationContext);

    // Held locally until AfterConstruction has succeeded: only then does the caller's pointer own
    // it, so BeforeDestruction is never run on an object whose AfterConstruction failed.
    auto object = contract.Create();
    object->SetOperationContext(operationContext);
    object->AfterConstruction();
    service = std::move(object);
    TServiceResult result = operation.Invoke(*service, args);

    if (result.Kind == TServiceResultKind::Object) {
        // Handed to the context at once, before a later step can raise. The context outlives this
        // function, so the object is still there when it is written as JSON below.
        operationContext.ManagedObjects.Add(result.Object);
        if (!result.Object) throw EHttpException(404, "Requested entity does not exist", "EntityNotFound");
    }
    // An operation without a result sends no body, so its client's Accept header is not examined.
    // A request with no Accept header passes too.
    if (result.Kind != TServiceResultKind::None) {
        if (auto accept = request.Headers.Get("Accept"); accept && !AcceptsJson(*accept))
            UnsupportedMediaType(*accept);
    }

    THttpResponse& response = Context.Response;
    switch (result.Kind) {
    case TServiceResultKind::String:
        response.SetStatusCode(200);
        response.SetContent(JsonWrite(boost::json::object{{"value", result.Text}}, {.Indent = 4}), JSON_TYPE);
        break;
    case TServiceResultKind::Object:
        response.SetStatusCode(200);
        response.SetContent(JsonWrite(*result.Object, {.Indent = 4}), JSON_TYPE);
        break;
    case TServiceResultKind::None:
        // 204, unless the operation answered 202 itself: taken, not yet done (a pending sign-out).
        if (response.StatusCode() != 202) response.SetStatusCode(204);
        break;
    }
    // Released here rather than left to the caller, so that a failure in BeforeDestruction still
    // reaches ProcessRequest and is reported as an error.
    Release(service);
}

} // namespace

void TRestServer::SetBaseUrl(std::string url) {
    FBaseUrl = std::move(url);
    FBasePath = UrlPath(FBaseUrl);
}

void TRestServer::Build() {
    // Needs the model name, so SetModelName must come before. With the page disabled the file set
    // stays null, which DispatchPublicPath checks before using it.
    FContracts = ServiceContractsOfModel(FModelName);
    if (SwaggerUIOptions.Enabled) FSwaggerUiFiles = LoadSwaggerUiFiles(SwaggerUiFolder());
}

void TRestServer::ProcessRequest(THttpContext& context) const {
    // The answer is complete when this returns (its body is text by then): the managed objects are
    // freed on the way out, after the service object.
    TOperationContext operationContext(context);
    context.Response.Headers().Set("service-version", "2");

    // The dispatcher routed the request here by its prefix and tells which part of the path is ours.
    const std::vector<std::string> segments = context.Request.OwnSegments();
    // Declared outside the try block so the handler can still reach an object that RunOperation
    // had already made when it failed.
    std::shared_ptr<TInterfacedObject> service;
    try {
        Dispatch(operationContext, segments, service);
    } catch (...) {
        ReleaseAfterFailure(service);
        // Takes no argument because it works on the exception being handled, so it has to be
        // called inside this catch block.
        WriteError(context.Response, ErrorAnswerOfCurrentFailure());
    }
}

// Repeats the matching of Dispatch: exactly two segments, names ignoring case, the method exact.
// The two must change together, or an operation that waits could be run on the I/O thread.
bool TRestServer::MayBlock(const THttpRequest& request) const {
    const std::vector<std::string> segments = request.OwnSegments();
    if (segments.size() != 2) return false;
    for (const auto& contract : FContracts)
        if (SameText(contract.RouteName, segments[0]))
            for (const auto& operation : contract.Operations)
                if (SameText(operation.Name, segments[1]) && operation.Method == request.Method &&
                    operation.MayBlock)
                    return true;
    return false;
}

bool TRestServer::DispatchPublicPath(THttpContext& context, const std::vector<std::string>& segments) const {
    const std::string& method = context.Request.Method;
    if (const auto resource = PublicResourceOf(segments)) {
        const bool enabled =
            *resource == TPublicResource::SwaggerUiPage ? SwaggerUIOptions.Enabled : SwaggerOptions.Enabled;
        // A disabled resource is treated as not public: Dispatch goes on to the operations and,
        // when none matches, answers 404.
        if (!enabled) return false;
        if (method != "GET") {
            MethodNotAllowed(context.Response, "GET");
        } else if (*resource == TPublicResource::SwaggerUiPage) {
            AnswerSwaggerUiPage(context, FBasePath, ClientOrigin(context.Request, FTrustsProxyPeer),
                                SwaggerUIOptions, FSwaggerUiFiles.get());
        } else {
            FDocuments.Answer(context,
                              *resource == TPublicResource::OpenApi3Document ? TApiDocumentKind::OpenApi3
                                                                             : TApiDocumentKind::Swagger2,
                              SwaggerOptions.AuthMode == TSwaggerAuthMode::Jwt,
                              ClientOrigin(context.Request, FTrustsProxyPeer));
        }
        return true;
    }
    const auto file = SwaggerUiFileOf(segments);
    if (!file || !FSwaggerUiFiles || !FSwaggerUiFiles->Complete() ||
        !FSwaggerUiFiles->Content.contains(*file))
        return false;
    // HEAD answers the same headers without the body.
    if (method != "GET" && method != "HEAD")
        MethodNotAllowed(context.Response, "GET, HEAD");
    else
        AnswerSwaggerUiFile(context.Response, *FSwaggerUiFiles, *file);
    return true;
}

void TRestServer::Dispatch(TOperationContext& operationContext, const std::vector<std::string>& segments,
                           std::shared_ptr<TInterfacedObject>& service) const {
    THttpContext& Context = operationContext.HttpContext();
    const std::string& method = Context.Request.Method;
    // Public paths win over an operation that happens to have the same two segments.
    if (DispatchPublicPath(Context, segments)) return;

    // Collected for every method first, which tells an unknown path (404) from a known path asked
    // with the wrong method (405).
    std::vector<std::pair<const TServiceContract*, const TServiceOperation*>> found;
    if (segments.size() == 2)
        for (const auto& contract : FContracts)
            if (SameText(contract.RouteName, segments[0]))
                for (const auto& operation : contract.Operations)
                    if (SameText(operation.Name, segments[1])) found.emplace_back(&contract, &operation);
    if (found.empty())
        throw EHttpException(404, "Unknown path \"" + JoinSegments(segments) + "\"", "UrlInfoError");
    // Must be built before the erase below drops the other methods. Operations for GET and POST
    // give "GET, POST"; a second one for GET adds nothing.
    std::string allow;
    for (const auto& match : found)
        if (allow.find(match.second->Method) == std::string::npos)
            allow += (allow.empty() ? "" : ", ") + match.second->Method;
    std::erase_if(found, [&](const auto& match) { return match.second->Method != method; });
    if (found.empty()) return MethodNotAllowed(Context.Response, allow);
    // Two operations with the same name and method are reported as a failure instead of letting
    // table order pick one.
    if (found.size() > 1)
        throw Exception("Several operations answer " + method + " " + JoinSegments(segments));
    const TServiceOperation& operation = *found[0].second;
    if (!operation.MayBlock) {
        // Nothing here waits: no bulkhead place is needed, and no database module may connect.
        TNoWaitScope noWait;
        return RunOperation(operationContext, *found[0].first, operation, service);
    }
    // Held until this function is left, by return or by exception. With the default limit, 256
    // calls can hold places and one more gets the 503 below.
    TCallSlot slot(FCallsInProgress, FMaxConcurrentCalls);
    if (!slot.Taken())
        throw EHttpException(503, "Too many calls in progress; try again shortly", "ServiceUnavailable")
            .AddHeader("Retry-After", "1");
    RunOperation(operationContext, *found[0].first, operation, service);
}
