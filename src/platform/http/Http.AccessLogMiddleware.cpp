/*
 * Wraps the rest of the request handling, times it and reports it to a log sink. When the inner
 * handler throws, the client gets a generic error with a random incident code if the headers are
 * still unsent, and the log gets an access line plus an exception line with the same code. Both
 * constructors end in one sink form; the simpler one drops the facts.
 */
#include "platform/http/Http.AccessLogMiddleware.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/http/Http.Failure.h"
#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Random.h"

namespace {

constexpr size_t INCIDENT_CODE_BYTES = 16;

} // namespace

TAccessLogMiddleware::TAccessLogMiddleware(TAccessLogSink lineSink, std::function<bool()> accessLineWanted)
    : FSink([sink = std::move(lineSink)](TAccessLogLine line, const std::string& text,
                                         const TAccessLogFacts&) { sink(line, text); }),
      FAccessLineWanted(std::move(accessLineWanted)) {}

TAccessLogMiddleware::TAccessLogMiddleware(TAccessLogFactsSink sink, std::function<bool()> accessLineWanted)
    : FSink(std::move(sink)), FAccessLineWanted(std::move(accessLineWanted)) {}

void TAccessLogMiddleware::ProcessRequest(THttpContext& context, const THttpNext& next) {
    const auto started = std::chrono::steady_clock::now();
    TAccessLogFacts facts{context.Request.Method, context.Request.Path};
    // Fills facts as well as building the text, so it must run after the final status is set; on
    // failure that is after the error answer is written.
    auto accessLine = [&] {
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        facts.Status = context.Response.StatusCode();
        facts.ElapsedMs = elapsed.count();
        return FormatAccessLine(context.Request.Method, context.Request.Target, facts.Status,
                                facts.ElapsedMs);
    };
    try {
        next(context);
    } catch (...) {
        const THttpFailure failure = DescribeCurrentFailure();
        const auto incidentCode = NewIncidentCode();
        const bool answerable = !context.Response.HeadersSent();
        if (answerable) {
            context.Response.Reset();
            // The original message is left out of the answer and goes to the exception line; the
            // incident code links the two.
            THttpFailure answer{failure.Kind,
                                std::string(ERROR_MESSAGE_PREFIX) + incidentCode,
                                ERROR_STATUS_CODE,
                                std::string(ERROR_CODE),
                                {}};
            WriteFailureAnswer(context.Response, FailureAnswer(answer, THttpFailureForm::CompactJson));
        }
        const auto line = accessLine();
        FSink(TAccessLogLine::Access, line, facts);
        FSink(TAccessLogLine::Exception,
              "(" + failure.Kind + ": " + incidentCode + ") " + failure.Message + " - " + line, facts);
        // With the headers already sent the answer cannot be replaced, so the exception travels on
        // to the outer handler after logging.
        if (!answerable) throw;
        return;
    }
    // An unset predicate means yes. The failure path above does not ask it, so failed requests are
    // logged regardless.
    if (!FAccessLineWanted || FAccessLineWanted()) FSink(TAccessLogLine::Access, accessLine(), facts);
}

std::string NewIncidentCode() {
    return Base64UrlEncode(RandomBytes(INCIDENT_CODE_BYTES));
}

std::string FormatAccessLine(std::string_view method, std::string_view url, int statusCode,
                             double elapsedMs) {
    char elapsed[32];
    // Two decimals: GET, /a?b=1, 200 and 1.5 give "GET /a?b=1 200 - 1.50 ms".
    std::snprintf(elapsed, sizeof elapsed, "%.2f", elapsedMs);
    std::string line;
    line.append(method).append(" ").append(url).append(" ").append(std::to_string(statusCode));
    line.append(" - ").append(elapsed).append(" ms");
    return line;
}
