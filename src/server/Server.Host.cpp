/*
 * Turns an HTTP request into an API document, a documentation page or file, or one call of a
 * registered service operation, and writes the answer. Build takes the snapshot of contracts that
 * requests read without a lock, so it has to finish before the first one arrives. ProcessRequest
 * sets up the operation context and passes the path segments to Dispatch, which picks the resource
 * or hands the operation to RunOperation. What is thrown on the way comes back to ProcessRequest,
 * which turns it into the error answer. Concurrent requests share the count of calls in progress
 * and the cache of document texts.
 */
#include "server/Server.Host.h"

#include <charconv>
#include <memory>

#include "common/Common.NoWait.h"
#include "platform/http/Http.Request.h"
#include "platform/http/Http.Wire.h"
#include "platform/json/Json.Writer.h"
#include "platform/os/Os.Text.h"
#include "server/Server.Binding.h"
#include "server/Server.Errors.h"
#include "server/Server.OpenApi.h"
#include "server/Server.OperationContext.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";

// What a cached document holds where the request's scheme and host go, and how it stands in the
// JSON text (the writer escapes the control character).
constexpr std::string_view SCHEME_MARK = "\x01S";
constexpr std::string_view HOST_MARK = "\x01H";
// These two must spell the marks above exactly as the JSON writer escapes them. If a pair drifts
// apart, ServeDocument finds nothing to replace and the raw mark reaches the client.
constexpr std::string_view SCHEME_MARK_TEXT = "\\u0001S";
constexpr std::string_view HOST_MARK_TEXT = "\\u0001H";

bool SameSegments(const std::vector<std::string>& segments, std::initializer_list<std::string_view> names) {
    // The length check keeps the index below in range and rules out partial matches: the single
    // segment "openapi" does not match {"openapi", "swagger.json"}.
    if (segments.size() != names.size()) return false;
    size_t i = 0;
    for (auto name : names)
        if (!SameText(segments[i++], name)) return false;
    return true;
}

// Rebuilds the path for error messages, without a leading slash: {"AuthService", "Login"} gives
// "AuthService/Login", and no segments give an empty string.
std::string JoinSegments(const std::vector<std::string>& segments) {
    std::string path;
    for (size_t i = 0; i < segments.size(); ++i)
        path += (i ? "/" : "") + segments[i];
    return path;
}

void WriteError(THttpResponse& response, const TErrorAnswer& answer) {
    // Once the headers are out, the status can no longer change, so a late failure leaves the
    // answer as it stands.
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
    // Never waits: it takes a place or returns at once with Taken() false, and the caller has to
    // ask. With a limit of 2 and a count of 1 it raises the count to 2; the next caller sees 2 and
    // gets nothing. A limit of 0 refuses every call.
    TCallSlot(std::atomic<size_t>& inProgress, size_t limit) : FInProgress(inProgress) {
        // A failed exchange reloads count with the current value, so the limit is tested again
        // before each new try. A plain test followed by an increment would let two threads both
        // take the last place.
        size_t count = FInProgress.load();
        do {
            if (count >= limit) return;
        } while (!FInProgress.compare_exchange_weak(count, count + 1));
        FTaken = true;
    }
    ~TCallSlot() {
        // A refused slot never raised the count. Lowering it here would free a place another call
        // still holds, or wrap the unsigned counter at zero.
        if (FTaken) --FInProgress;
    }
    // A copy would give the same place back twice.
    TCallSlot(const TCallSlot&) = delete;
    TCallSlot& operator=(const TCallSlot&) = delete;
    bool Taken() const { return FTaken; }

private:
    std::atomic<size_t>& FInProgress;
    bool FTaken = false;
};

// Runs BeforeDestruction and drops the host's reference: the implementation object is released.
void Release(std::shared_ptr<TInterfacedObject>& service) {
    // The move empties the caller's pointer before BeforeDestruction runs. If that step throws, a
    // later Release finds null and does not run it a second time.
    if (auto object = std::move(service)) object->BeforeDestruction();
}

// The same on the way to an error answer: the first failure decides the answer.
void ReleaseAfterFailure(std::shared_ptr<TInterfacedObject>& service) noexcept {
    // Called while another exception is being handled. Swallowing the second one here leaves the
    // first as the current failure, which ErrorAnswerOfCurrentFailure then describes.
    try {
        Release(service);
    } catch (...) {
    }
}

// The service object of a request: made, run and released by RunOperation.
void RunOperation(THttpContext& Context, const TServiceContract& contract, const TServiceOperation& operation,
                  std::shared_ptr<TInterfacedObject>& service) {
    const THttpRequest& request = Context.Request;
    std::vector<TJsonMember> members;
    // A GET operation takes its arguments from the query, each as a string member, and its body is
    // not read. Other methods need a JSON body, whose type is checked before it is parsed. Both
    // ways end in the same member list, so the binding does not depend on the method.
    if (operation.Method == "GET") {
        for (auto& [name, value] : ParseQuery(request.RawQuery))
            members.push_back({std::move(name), TJsonMember::TKind::String, std::move(value)});
    } else {
        std::string contentType = request.Headers.Get("Content-Type").value_or("");
        if (!IsJsonContentType(contentType)) UnsupportedMediaType(contentType);
        members = ParseBodyMembers(request.Body);
    }
    TServiceArguments args = BindParameters(operation, members);
    if (operation.Admit) operation.Admit(args);

    auto object = contract.Create();
    object->AfterConstruction();
    // The caller's pointer is set only after AfterConstruction has succeeded. If that step throws,
    // service stays null, the object goes with the local pointer, and BeforeDestruction is not
    // called.
    service = std::move(object);
    TServiceResult result = operation.Invoke(*service, args);

    // Relies on the scope that ProcessRequest opened on this thread's call path; this function
    // must not run outside it.
    TOperationContext& operationContext = *TOperationContext::Current();
    if (result.Kind == TServiceResultKind::Object) {
        operationContext.ManagedObjects.Add(result.Object);
        if (!result.Object) throw EHttpException(404, "Requested entity does not exist", "EntityNotFound");
    }
    // An operation without a result answers 204 with no body, so the Accept header does not matter
    // to it. A request without that header takes JSON.
    if (result.Kind != TServiceResultKind::None) {
        if (auto accept = request.Headers.Get("Accept"); accept && !AcceptsJson(*accept))
            UnsupportedMediaType(*accept);
    }

    THttpResponse& response = Context.Response;
    switch (result.Kind) {
    case TServiceResultKind::String:
        response.SetStatusCode(200);
        // A bare string is wrapped so that the body is a JSON object: the result abc is written as
        // {"value": "abc"}. An object result is written as it is, without a wrapper.
        response.SetContent(JsonWrite(boost::json::object{{"value", result.Text}}, {.Indent = 4}), JSON_TYPE);
        break;
    case TServiceResultKind::Object:
        response.SetStatusCode(200);
        response.SetContent(JsonWrite(*result.Object, {.Indent = 4}), JSON_TYPE);
        break;
    case TServiceResultKind::None:
        response.SetStatusCode(204);
        break;
    }
    // Released here and not left to the caller's pointer, so that BeforeDestruction runs on
    // success too. If it throws, ProcessRequest replaces the answer set above with an error,
    // provided the headers have not gone out.
    Release(service);
}

} // namespace

std::string UrlPath(std::string_view url) {
    size_t scheme = url.find("://");
    // The search starts behind "://", otherwise the slashes of the scheme would be taken for the
    // start of the path.
    size_t start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (start == std::string_view::npos) return "/";
    std::string_view path = url.substr(start);
    return std::string(path.substr(0, path.find_first_of("?#")));
}

// Set this before the first document is served: the base path is written into the cached texts,
// and a later change does not reach those already made.
void TRestServer::SetBaseUrl(std::string url) {
    FBaseUrl = std::move(url);
    FBasePath = UrlPath(FBaseUrl);
}

void TRestServer::Build() {
    // Contracts registered after this call are not served until Build runs again. Dispatch keeps
    // pointers into this vector while an operation runs, so it must not be replaced during
    // requests.
    FContracts = ServiceContractsOfModel(FModelName);
    if (SwaggerUIOptions.Enabled) FSwaggerUiFiles = LoadSwaggerUiFiles(SwaggerUiFolder());
}

void TRestServer::ProcessRequest(THttpContext& Context) const {
    // The answer is complete when this returns (its body is text by then): the managed objects are
    // freed on the way out, after the service object.
    TOperationContext operationContext(Context);
    TOperationContextScope scope(operationContext);
    Context.Response.Headers().Set("service-version", "2");

    // The dispatcher routed the request here by its prefix and tells which part of the path is ours.
    const std::vector<std::string> segments = Context.Request.OwnSegments();
    // Declared outside the try block so that the handler can still release the object when the
    // operation throws.
    std::shared_ptr<TInterfacedObject> service;
    try {
        Dispatch(Context, segments, service);
    } catch (...) {
        ReleaseAfterFailure(service);
        WriteError(Context.Response, ErrorAnswerOfCurrentFailure());
    }
}

// Tells, before the request is processed, whether it may wait. It matches route, name and method
// as Dispatch does, and the two must stay in step. The server's own documents and pages, unknown
// paths and unmatched methods give false, since no operation runs for them.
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

void TRestServer::Dispatch(THttpContext& Context, const std::vector<std::string>& segments,
                           std::shared_ptr<TInterfacedObject>& service) const {
    const std::string& method = Context.Request.Method;
    // The server's own resources come before the operations.
    if (SwaggerOptions.Enabled && SameSegments(segments, {"openapi", "swagger.json"}))
        return method == "GET" ? ServeDocument(Context, TDocumentKind::Swagger2)
                               : MethodNotAllowed(Context.Response, "GET");
    if (SwaggerOptions.Enabled && SameSegments(segments, {"openapi", "openapi.json"}))
        return method == "GET" ? ServeDocument(Context, TDocumentKind::OpenApi3)
                               : MethodNotAllowed(Context.Response, "GET");
    if (SwaggerUIOptions.Enabled && SameSegments(segments, {"swaggerui"}))
        return method == "GET" ? ServePage(Context) : MethodNotAllowed(Context.Response, "GET");
    // Files are served only from a complete local copy, the same condition under which ServePage
    // links to them. A name not in the copy falls through to the operation lookup and normally
    // ends as a 404.
    if (FSwaggerUiFiles && FSwaggerUiFiles->Complete() && segments.size() == 2 && SameText(segments[0], "swaggerui"))
        if (auto file = FSwaggerUiFiles->Content.find(segments[1]); file != FSwaggerUiFiles->Content.end()) {
            // HEAD answers the same headers without the body.
            if (method != "GET" && method != "HEAD") return MethodNotAllowed(Context.Response, "GET, HEAD");
            Context.Response.SetStatusCode(200);
            // One pinned release: the bytes behind a name never change.
            Context.Response.Headers().Set("Cache-Control", "public, max-age=86400");
            return Context.Response.SetContent(file->second, SwaggerUiFileType(file->first));
        }

    std::vector<std::pair<const TServiceContract*, const TServiceOperation*>> found;
    if (segments.size() == 2)
        for (const auto& contract : FContracts)
            if (SameText(contract.RouteName, segments[0]))
                for (const auto& operation : contract.Operations)
                    if (SameText(operation.Name, segments[1])) found.emplace_back(&contract, &operation);
    if (found.empty())
        throw EHttpException(404, "Unknown path \"" + JoinSegments(segments) + "\"", "UrlInfoError");
    // Collects each method once, before the candidates are narrowed, because the 405 answer needs
    // them all. If a name is registered for GET and for POST, a PUT gets "GET, POST" in table
    // order.
    std::string allow;
    for (const auto& match : found)
        if (allow.find(match.second->Method) == std::string::npos)
            allow += (allow.empty() ? "" : ", ") + match.second->Method;
    std::erase_if(found, [&](const auto& match) { return match.second->Method != method; });
    if (found.empty()) return MethodNotAllowed(Context.Response, allow);
    // Two operations with the same route, name and method are not rejected at registration by the
    // template in the contracts header; here the call is refused with a 500 instead of picking one
    // by order.
    if (found.size() > 1)
        throw Exception("Several operations answer " + method + " " + JoinSegments(segments));
    const TServiceOperation& operation = *found[0].second;
    if (!operation.MayBlock) {
        // Nothing here waits: no bulkhead place is needed, and no database module may connect.
        TNoWaitScope noWait;
        return RunOperation(Context, *found[0].first, operation, service);
    }
    // Has to be a named local: it holds the place until RunOperation is over and gives it back
    // when an exception leaves this function as well.
    TCallSlot slot(FCallsInProgress, FMaxConcurrentCalls);
    if (!slot.Taken())
        throw EHttpException(503, "Too many calls in progress; try again shortly", "ServiceUnavailable")
            .AddHeader("Retry-After", "1");
    RunOperation(Context, *found[0].first, operation, service);
}

void TRestServer::ServeDocument(THttpContext& Context, TDocumentKind kind) const {
    bool jwt = SwaggerOptions.AuthMode == TSwaggerAuthMode::Jwt;
    int indent = 0;
    for (const auto& [name, value] : ParseQuery(Context.Request.RawQuery)) {
        // The query may override the configured mode, but only with a known value; anything else
        // leaves the setting alone.
        if (SameText(name, "authmode") && (SameText(value, "jwt") || SameText(value, "none")))
            jwt = SameText(value, "jwt");
        if (SameText(name, "jsonindent")) {
            int number = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The whole value must be a number in range: "4x", an empty value, "-1" and an
            // overflowing number are all ignored. The upper bound also limits how many texts the
            // cache can be asked for, as DocumentText does not check it again.
            if (ec == std::errc() && end == value.data() + value.size() && number >= 0 &&
                number <= MAX_DOCUMENT_INDENT)
                indent = number;
        }
    }
    const TClientOrigin origin = ClientOrigin(Context.Request);
    // Takes a copy, since the cached text is shared between requests and the replacements below
    // belong to this client only.
    std::string text = DocumentText(kind, jwt, !origin.Host.empty(), indent).Text;
    // The marks stand in the text as JSON escapes; the values go in escaped the same way.
    auto fill = [&text](std::string_view mark, const std::string& value) {
        // JsonQuote adds the surrounding quotes, but the mark already stands inside a JSON string,
        // so the first and last character are cut off.
        const std::string quoted = JsonQuote(value);
        const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
        // The search goes on behind the inserted value, so text that came from the request is not
        // itself searched for marks.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + inner.size()))
            text.replace(at, mark.size(), inner);
    };
    fill(SCHEME_MARK_TEXT, origin.Scheme);
    fill(HOST_MARK_TEXT, origin.Host);
    Context.Response.SetStatusCode(200);
    Context.Response.SetContent(std::move(text), JSON_TYPE);
}

// Writes each variant on first use and keeps it, with marks in place of scheme and host so that
// one text serves every client. The indent must already be within range.
const TRestServer::TDocumentText& TRestServer::DocumentText(TDocumentKind kind, bool jwt, bool withHost,
                                                            int indent) const {
    // Three yes-or-no choices give eight variants per indent. OpenApi3 with Jwt and without a host
    // is 4 + 2 + 0 = 6, and at indent 2 that is entry 2 * 8 + 6 = 22.
    const size_t variant = (kind == TDocumentKind::OpenApi3 ? 4 : 0) + (jwt ? 2 : 0) + (withHost ? 1 : 0);
    TDocumentText& text = FDocumentTexts[static_cast<size_t>(indent) * 8 + variant];
    // Concurrent first requests wait here until one has written the text. If writing throws, the
    // flag stays unset and the next request tries again.
    std::call_once(text.Written, [&] {
        const TSwaggerDocumentOptions options{.Host = withHost ? std::string(HOST_MARK) : "",
                                              .Scheme = std::string(SCHEME_MARK),
                                              .BasePath = FBasePath,
                                              .Jwt = jwt};
        text.Text = JsonWrite(kind == TDocumentKind::OpenApi3 ? OpenApi3Document(FContracts, options)
                                                              : SwaggerDocument(FContracts, options),
                              {.Indent = indent});
    });
    return text;
}

TRestServer::TClientOrigin TRestServer::ClientOrigin(const THttpRequest& request) const {
    TClientOrigin origin{request.Scheme, request.Authority()};
    // Any client can send forwarding headers, so they count only when the configured check accepts
    // the direct peer. Without a check they are ignored.
    if (!FTrustsProxyPeer || !FTrustsProxyPeer(request.RemoteIp)) return origin;
    // A chain of proxies appends to these; the first entry is what the client used.
    auto first = [&](std::string_view name) -> std::string {
        const auto value = request.Headers.Get(name);
        if (!value) return "";
        // For "https, http" this yields "https". With no comma the whole value is taken, and a
        // blank first entry gives an empty string, which both uses below ignore.
        const std::string entry = value->substr(0, value->find(','));
        const size_t begin = entry.find_first_not_of(" \t"), end = entry.find_last_not_of(" \t");
        return begin == std::string::npos ? "" : entry.substr(begin, end - begin + 1);
    };
    const std::string scheme = LowerCase(first("X-Forwarded-Proto"));
    // Scheme and host are taken over independently: an unusable value for one keeps the request's
    // own and does not discard the other.
    if (scheme == "http" || scheme == "https") origin.Scheme = scheme;
    const std::string host = first("X-Forwarded-Host");
    if (!host.empty() && IsValidHostPort(host)) origin.Host = host;
    return origin;
}

void TRestServer::ServePage(THttpContext& Context) const {
    const THttpRequest& request = Context.Request;
    // Exactly one slash must end the path: "/rest" becomes "/rest/" while "/" stays. With an empty
    // origin, a doubled slash at the front would make a browser read the next segment as a host
    // name.
    std::string path = FBasePath.ends_with('/') ? FBasePath : FBasePath + "/";
    const TClientOrigin client = ClientOrigin(request);
    // Without a known host the links start at the path, and the browser resolves them against the
    // address it used for the page.
    const std::string origin = client.Host.empty() ? "" : client.Scheme + "://" + client.Host;
    const TSwaggerUiDocuments documents{origin + path + "openapi/openapi.json" + request.RawQuery,
                                        origin + path + "openapi/swagger.json" + request.RawQuery};
    Context.Response.SetStatusCode(200);
    // The server's own copy of the files when it has them all, the network's otherwise.
    const std::string filesBase =
        FSwaggerUiFiles && FSwaggerUiFiles->Complete() ? path + "swaggerui/" : std::string(SWAGGER_UI_CDN);
    Context.Response.SetContent(SwaggerUiPage(documents, SwaggerUIOptions, filesBase),
                                "text/html; charset=utf-8");
}
