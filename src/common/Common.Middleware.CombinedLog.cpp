#include "common/Common.Middleware.CombinedLog.h"

#include <cstdio>
#include <ctime>

#include "platform/http/Http.Status.h"

namespace {

// A quoted field's text: what could end the field or the line, or confuse a reader, escaped.
void AppendEscaped(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    if (text.empty())
        out += '-';
    else
        AppendEscaped(out, text);
    out += '"';
}

// "[05/Mar/2026:14:07:09 +0100]" in local time.
void AppendTime(std::string& out, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
    out.append(text, n);
}

} // namespace

std::string CombinedLogLine(const TCombinedLogFacts& facts) {
    std::string line;
    line.reserve(160 + facts.Target.size() + facts.UserAgent.size() + facts.Referrer.size());
    // An address never holds a blank; one that is empty would shift the fields.
    if (facts.Client.empty())
        line += '-';
    else
        AppendEscaped(line, facts.Client);
    line += " - - ";
    AppendTime(line, facts.When);
    line += " \"";
    AppendEscaped(line, facts.Method);
    line += ' ';
    AppendEscaped(line, facts.Target);
    line += ' ';
    AppendEscaped(line, facts.Protocol);
    line += "\" ";
    line += std::to_string(facts.Status);
    line += ' ';
    line += facts.Bytes > 0 ? std::to_string(facts.Bytes) : "-";
    line += ' ';
    AppendQuoted(line, facts.Referrer);
    line += ' ';
    AppendQuoted(line, facts.UserAgent);
    line += ' ';
    if (facts.RequestId.empty())
        line += '-';
    else
        AppendEscaped(line, facts.RequestId);
    return line;
}

TCombinedLogMiddleware::TCombinedLogMiddleware(std::shared_ptr<ILogAppender> appender)
    : FAppender(std::move(appender)) {}

void TCombinedLogMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const auto when = std::chrono::system_clock::now();
    const THttpRequest& request = context.Request;
    const THttpResponse& response = context.Response;
    auto write = [&](int status, int64_t bytes) {
        const auto& logRequest = CurrentLogRequest();
        const std::string referrer = request.Headers.Get("referer").value_or("");
        const std::string agent = request.Headers.Get("user-agent").value_or("");
        FAppender->SendText(
            1, CombinedLogLine(
                   {logRequest && !logRequest->Client.empty() ? std::string_view(logRequest->Client)
                                                              : std::string_view(request.RemoteIp),
                    when, request.Method, request.Target, request.Protocol, status, bytes, referrer, agent,
                    logRequest ? std::string_view(logRequest->RequestId) : std::string_view()}));
    };
    try {
        next(context);
    } catch (...) {
        // What escapes the chain becomes the connection's plain 500 (or, after the head, a cut
        // connection): logged as a 500 without a length.
        write(500, -1);
        throw;
    }
    // The answer as it stands when the chain is done: the length set, or the buffered body that
    // completing the answer sends; a head already sent without a length streams.
    int64_t bytes = response.ContentLength();
    if (bytes < 0 && !response.HeadersSent()) bytes = static_cast<int64_t>(response.BufferedBody().size());
    if (response.IsHeadRequest() || !StatusCarriesBody(response.StatusCode())) bytes = -1;
    write(response.StatusCode(), bytes);
}
