#include "common/Common.Middleware.Logging.h"

#include "platform/os/Os.Text.h"

#include <chrono>

namespace {

constexpr int TRACE_LEVEL = 1;

bool IsBlankOrControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 32 || byte == 127;
}

std::string TrimBlanksAndControls(std::string text) {
    size_t first = 0;
    while (first < text.size() && IsBlankOrControl(text[first]))
        ++first;
    size_t last = text.size();
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

} // namespace

TLoggingMiddleware::TLoggingMiddleware(const std::shared_ptr<ILogger>& ALogger)
    : FLogger(std::make_shared<TLogger>(ALogger)) {}

void TLoggingMiddleware::ProcessRequest(THttpContext& Context, const THttpNext& Next) {
    // When no appender writes these lines, their texts are not made at all.
    if (!FLogger->WouldWrite(TRACE_LEVEL)) return Next(Context);
    FLogger->Log(TRACE_LEVEL, "TLoggingMiddleware.ProcessRequest:");
    std::string RequestLogMessage = GetNewHttpRequestLog(Context.Request)->GetMessage();
    // The hook may run after the chain has returned (when the answer is completed), so it keeps
    // the request it belongs to rather than finding it on the thread.
    Context.Response.AddHeaderHook([logger = FLogger, RequestLogMessage, request = CurrentLogRequest(),
                                    method = Context.Request.Method, path = Context.Request.Path,
                                    started = std::chrono::steady_clock::now()](THttpResponse& response) {
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        logger->Log(TRACE_LEVEL,
                    std::make_shared<TLogMessage>(
                        "--Resp.StatusCode: " + std::to_string(response.StatusCode()) +
                            " Resp.StatusReason: " + response.StatusReason() + " on " + RequestLogMessage,
                        request, TLogRequestLine{method, path, response.StatusCode(), elapsed.count()}));
    });
    FLogger->Log(TRACE_LEVEL, "--Request.RemoteIP: " + Context.Request.RemoteIp +
                                  " RequestLogMessage: " + RequestLogMessage);
    Next(Context);
}

THttpRequestLog::THttpRequestLog(std::string AMethod, std::string AUriPath, std::string AUriQuery,
                                 std::string AProtocol, std::string ARemoteIp, std::string AHeaders,
                                 std::string AContent, int64_t AContentLength)
    : FMethod(std::move(AMethod)), FUriPath(std::move(AUriPath)), FUriQuery(std::move(AUriQuery)),
      FProtocol(std::move(AProtocol)), FRemoteIp(std::move(ARemoteIp)), FHeaders(std::move(AHeaders)),
      FContent(std::move(AContent)), FContentLength(AContentLength) {}

std::string THttpRequestLog::GetMessage() const {
    return TrimBlanksAndControls(EscapeControlChars(FMethod) + " " + EscapeControlChars(FUriPath) +
                                 EscapeControlChars(FUriQuery) + " " + EscapeControlChars(FProtocol));
}

std::shared_ptr<THttpRequestLog> GetNewHttpRequestLog(const THttpRequest& Request) {
    std::string headers;
    for (const auto& [name, value] : Request.Headers.Fields())
        headers += name + ": " + value + "\r\n";
    return std::make_shared<THttpRequestLog>(Request.Method, Request.Path, Request.Query, Request.Protocol,
                                             Request.RemoteIp, std::move(headers), Request.Body,
                                             Request.ContentLength);
}
