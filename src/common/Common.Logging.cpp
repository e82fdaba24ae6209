/*
 * Passes log entries from callers to a list of appenders and builds the text of a log line. The
 * logger calls each appender in turn; the appender defaults turn plain texts and borrowed entries
 * into shared messages that end in Send. A per-thread slot holds the current request, which a
 * plain text's message picks up when it is made. Line building is separate: a clock makes the
 * stamp and a helper appends the stamp, level and text.
 */
#include "common/Common.Logging.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

thread_local std::shared_ptr<const TLogRequest> currentRequest;

} // namespace

// The reference is to the thread's own slot, so it shows whatever a later scope puts there; copy
// the pointer to keep the request.
const std::shared_ptr<const TLogRequest>& CurrentLogRequest() {
    return currentRequest;
}

// The replaced request stays in the scope object, so nested scopes must end in reverse order and
// on the thread that made them.
TLogRequestScope::TLogRequestScope(std::shared_ptr<const TLogRequest> request)
    : FPrevious(std::exchange(currentRequest, std::move(request))) {}

TLogRequestScope::~TLogRequestScope() {
    currentRequest = std::move(FPrevious);
}

// Only the list is copied: both loggers share the appenders, but one added later to either is not
// seen by the other.
TLogger::TLogger(const std::shared_ptr<ILogger>& logger) {
    if (logger)
        for (auto& appender : logger->Appenders())
            AddAppender(appender);
}

void ILogAppender::SendText(int logLevel, const std::string& text) {
    Send(logLevel, std::make_shared<TLogMessage>(text));
}

void ILogAppender::SendTexts(int logLevel, std::span<const std::string_view> texts) {
    for (const std::string_view text : texts)
        SendText(logLevel, std::string(text));
}

// Copies the text, request and closing line, so the message stays valid after the caller's entry
// is gone.
void ILogAppender::SendEntry(int logLevel, const ILog& entry) {
    const TLogRequestLine* line = entry.RequestLine();
    Send(logLevel, std::make_shared<TLogMessage>(entry.GetMessage(), entry.Request(),
                                                 line ? std::optional(*line) : std::nullopt));
}

void TLogger::Log(int logLevel, const std::string& msg) {
    for (auto& appender : FAppenders)
        appender->SendText(logLevel, msg);
}

void TLogger::Log(int logLevel, const std::shared_ptr<ILog>& log) {
    for (auto& appender : FAppenders)
        appender->Send(logLevel, log);
}

void TLogger::LogTexts(int logLevel, std::span<const std::string_view> texts) {
    for (auto& appender : FAppenders)
        appender->SendTexts(logLevel, texts);
}

void TLogger::LogEntry(int logLevel, const ILog& entry) {
    for (auto& appender : FAppenders)
        appender->SendEntry(logLevel, entry);
}

void TLogger::AddAppender(std::shared_ptr<ILogAppender> logAppender) {
    FAppenders.push_back(std::move(logAppender));
}

std::vector<std::shared_ptr<ILogAppender>> TLogger::Appenders() const {
    return FAppenders;
}

bool TLogger::WouldWrite(int logLevel) const {
    for (const auto& appender : FAppenders)
        if (appender->WouldWrite(logLevel)) return true;
    return false;
}

// A line that two appenders dropped counts twice.
unsigned long long TLogger::DroppedLines() const {
    unsigned long long dropped = 0;
    for (const auto& appender : FAppenders)
        dropped += appender->DroppedLines();
    return dropped;
}

void TLogger::Flush() {
    for (const auto& appender : FAppenders)
        appender->Flush();
}

std::shared_ptr<ILogger> LoggerRef() {
    static const std::shared_ptr<ILogger> logger = std::make_shared<TLogger>();
    return logger;
}

ILogger& Logger() {
    static ILogger& logger = *LoggerRef();
    return logger;
}

std::string FormatLogLine(int logLevel, const std::string& text) {
    return FormatLogLine(logLevel, text, std::chrono::system_clock::now());
}

std::string FormatLogLine(int logLevel, const std::string& text, std::chrono::system_clock::time_point when) {
    std::string line;
    if (text.empty()) return line;
    // A new clock has no earlier stamp to hold to, so the line shows exactly the moment given.
    TLogClock clock;
    AppendLogLine(line, clock.Stamp(when), logLevel, text);
    return line;
}

// The view points into FText, so it must be used before the next call rewrites the text.
std::string_view TLogClock::Stamp(std::chrono::system_clock::time_point when) {
    // Whole seconds rounded down, so that the milliseconds stay within 000..999 on either side of 1970.
    long long millis = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count();
    if (FStarted && millis <= FMillis) return {FText, FLength};
    // -1 ms gives second -1 and part 999; -1000 ms gives second -1 and part 0; 1234 ms gives 1 and
    // 234.
    long long seconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    const int part = static_cast<int>(millis - seconds * 1000);
    if (!FStarted || seconds != FSeconds) {
        std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&t, &local);
        int n =
            std::snprintf(FText, sizeof FText, "[%04d-%02d-%02d %02d:%02d:%02d.000]", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // A failed or truncated format gives length 0, which makes the stamp empty and skips the
        // digit writes below.
        FLength = n > 0 && static_cast<size_t>(n) < sizeof FText ? static_cast<size_t>(n) : 0;
        FSeconds = seconds;
    }
    FStarted = true;
    FMillis = millis;
    // A stamp of 25 characters has its digits at 21 to 23, so part 47 writes 0, 4 and 7 over the
    // zeros there.
    if (FLength >= 5) {
        // The three digits before the closing bracket.
        FText[FLength - 4] = static_cast<char>('0' + part / 100);
        FText[FLength - 3] = static_cast<char>('0' + part / 10 % 10);
        FText[FLength - 2] = static_cast<char>('0' + part % 10);
    }
    return {FText, FLength};
}

void AppendLogLine(std::string& out, std::string_view stamp, int logLevel, std::string_view text) {
    if (text.empty()) return;
    char level[16];
    level[0] = '[';
    // Leaves 13 characters for the number, and the longest int, -2147483648, needs 11, so the
    // conversion fits and the bracket and blank still have room.
    char* end = std::to_chars(level + 1, level + sizeof level - 2, logLevel).ptr;
    *end++ = ']';
    *end++ = ' ';
    const size_t levelSize = static_cast<size_t>(end - level);
    // One growth for the whole line rather than one per piece.
    out.reserve(out.size() + stamp.size() + levelSize + text.size() + 2);
    out.append(stamp);
    out.append(level, levelSize);
    out.append(text);
}
