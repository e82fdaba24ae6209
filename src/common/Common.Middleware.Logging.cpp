#include "common/Common.Middleware.Logging.h"

#include "platform/os/Os.Text.h"

#include <charconv>
#include <chrono>
#include <string_view>

namespace {

constexpr int TRACE_LEVEL = 1;

bool IsBlankOrControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    // Without the cast, bytes from 128 up, such as those of UTF-8 letters, could compare as
    // negative and count as blanks.
    return byte <= 32 || byte == 127;
}

void TrimBlanksAndControls(std::string& text) {
    size_t last = text.size();
    while (last > 0 && IsBlankOrControl(text[last - 1]))
        --last;
    text.resize(last);
    size_t first = 0;
    while (first < text.size() && IsBlankOrControl(text[first]))
        ++first;
    text.erase(0, first);
}

const std::string ARRIVED_LINE = "TLoggingMiddleware.ProcessRequest:";

} // namespace

std::string RequestLogText(std::string_view method, std::string_view path, std::string_view query,
                           std::string_view protocol) {
    std::string text;
    text.reserve(method.size() + path.size() + query.size() + protocol.size() + 2);
    AppendEscapedControlChars(text, method);
    text += ' ';
    AppendEscapedControlChars(text, path);
    AppendEscapedControlChars(text, query);
    text += ' ';
    AppendEscapedControlChars(text, protocol);
    TrimBlanksAndControls(text);
    return text;
}

// Not make_shared: every request's hook copies the pointer, so its count changes on every I/O
// thread all the time, and with make_shared it would share a cache line with the logger itself,
// which every request reads.
TLoggingMiddleware::TLoggingMiddleware(const std::shared_ptr<ILogger>& logger)
    // NOLINTNEXTLINE(modernize-make-shared): the count apart from the logger, as said above
    : FLogger(std::shared_ptr<TLogger>(new TLogger(logger))) {}

void TLoggingMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    // When no appender writes these lines, their texts are not made at all.
    if (!FLogger->WouldWrite(TRACE_LEVEL)) return next(context);
    const THttpRequest& request = context.Request;
    std::string RequestLogMessage =
        RequestLogText(request.Method, request.Path, request.Query, request.Protocol);
    static constexpr std::string_view REMOTE = "--Request.RemoteIP: ";
    static constexpr std::string_view MESSAGE = " RequestLogMessage: ";
    std::string arrived;
    arrived.reserve(REMOTE.size() + request.RemoteIp.size() + MESSAGE.size() + RequestLogMessage.size());
    arrived.append(REMOTE).append(request.RemoteIp).append(MESSAGE).append(RequestLogMessage);
    // The hook may run after the chain has returned (when the answer is completed), so it keeps
    // the request it belongs to rather than finding it on the thread.
    context.Response.AddHeaderHook([logger = FLogger, RequestLogMessage = std::move(RequestLogMessage),
                                    logRequest = CurrentLogRequest(), method = request.Method,
                                    path = request.Path,
                                    started = std::chrono::steady_clock::now()](THttpResponse& response) {
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        static constexpr std::string_view STATUS = "--Resp.StatusCode: ";
        static constexpr std::string_view REASON = " Resp.StatusReason: ";
        static constexpr std::string_view ON = " on ";
        char status[16];
        const char* statusEnd = std::to_chars(status, status + sizeof status, response.StatusCode()).ptr;
        const std::string_view statusText(status, static_cast<size_t>(statusEnd - status));
        const std::string& reason = response.StatusReason();
        std::string line;
        line.reserve(STATUS.size() + statusText.size() + REASON.size() + reason.size() + ON.size() +
                     RequestLogMessage.size());
        line.append(STATUS)
            .append(statusText)
            .append(REASON)
            .append(reason)
            .append(ON)
            .append(RequestLogMessage);
        // Kept here, not shared: the appenders copy what they need of it.
        const TLogMessage entry(std::move(line), logRequest,
                                TLogRequestLine{method, path, response.StatusCode(), elapsed.count()});
        logger->LogEntry(TRACE_LEVEL, entry);
    });
    // Both lines of the arrival at once: one visit to each appender's queue.
    const std::string_view arrivedLines[] = {ARRIVED_LINE, arrived};
    FLogger->LogTexts(TRACE_LEVEL, arrivedLines);
    next(context);
}

THttpRequestLog::THttpRequestLog(std::string method, std::string uriPath, std::string uriQuery,
                                 std::string protocol, std::string remoteIp, std::string headers,
                                 std::string content, int64_t contentLength)
    : FMethod(std::move(method)), FUriPath(std::move(uriPath)), FUriQuery(std::move(uriQuery)),
      FProtocol(std::move(protocol)), FRemoteIp(std::move(remoteIp)), FHeaders(std::move(headers)),
      FContent(std::move(content)), FContentLength(contentLength) {}

std::string THttpRequestLog::GetMessage() const {
    return RequestLogText(FMethod, FUriPath, FUriQuery, FProtocol);
}

std::shared_ptr<THttpRequestLog> GetNewHttpRequestLog(const THttpRequest& request) {
    std::string headers;
    for (const auto& [name, value] : request.Headers.Fields())
        headers.append(name).append(": ").append(value).append("\r\n");
    return std::make_shared<THttpRequestLog>(request.Method, request.Path, request.Query, request.Protocol,
                                             request.RemoteIp, std::move(headers), request.Body,
                                             request.ContentLength);
}
