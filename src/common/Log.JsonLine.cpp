/*
 * Writes one log entry as a single JSON object, appended piece by piece to the caller's string.
 * The overload taking an ILog unpacks its request and request line and hands them to the other,
 * which does the writing. That one keeps the latest stamp between calls, so each output needs its
 * own TLogJsonLine.
 */
#include "common/Log.JsonLine.h"

#include <cstdio>
#include <ctime>

#include "platform/json/Json.Writer.h"

namespace {

std::string TimeOfMillis(long long millis) {
    // Whole seconds rounded down, so that the milliseconds stay within 000..999 before 1970 too.
    const long long seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    // For -1500 the seconds are -2 and the part 500; for -1 they are -1 and 999.
    const int part = static_cast<int>(millis - seconds * 1000);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, part);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// Starts with a comma, so it can only follow a member already written. The value is escaped, the
// name is not.
void AppendMember(std::string& out, const char* name, std::string_view value) {
    out.append(",\"").append(name).append("\":").append(JsonQuote(value, true));
}

} // namespace

std::string JsonLogTime(std::chrono::system_clock::time_point when) {
    return TimeOfMillis(std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count());
}

void TLogJsonLine::Append(std::string& out, std::chrono::system_clock::time_point when, int logLevel,
                          const std::string& text, const ILog& entry) {
    Append(out, when, logLevel, text, entry.Request().get(), entry.RequestLine());
}

void TLogJsonLine::Append(std::string& out, std::chrono::system_clock::time_point when, int logLevel,
                          std::string_view text, const TLogRequest* request, const TLogRequestLine* line) {
    const long long millis = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count();
    // FStarted lets a first moment before 1970 through, as FMillis starts at 0. After 5000, a
    // moment of 4200 is written as 5000 again.
    if (!FStarted || millis > FMillis) FMillis = millis;
    FStarted = true;
    out.append("{\"time\":\"").append(TimeOfMillis(FMillis)).append("\",\"level\":");
    out.append(std::to_string(logLevel));
    AppendMember(out, "message", text);
    if (request) {
        AppendMember(out, "request_id", request->RequestId);
        AppendMember(out, "server", request->Server);
        if (!request->Client.empty()) AppendMember(out, "client", request->Client);
        if (!request->Peer.empty()) AppendMember(out, "peer", request->Peer);
    }
    if (line) {
        AppendMember(out, "method", line->Method);
        AppendMember(out, "path", line->Path);
        char duration[32];
        // Three decimals: 12.5 is written as 12.500.
        std::snprintf(duration, sizeof duration, "%.3f", line->DurationMs);
        out.append(",\"status\":").append(std::to_string(line->Status));
        out.append(",\"duration_ms\":").append(duration);
    }
    out += '}';
}
