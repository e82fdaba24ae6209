#include "common/Common.Logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>

TLogger::TLogger(const std::shared_ptr<ILogger>& ALogger) {
    if (ALogger)
        for (auto& appender : ALogger->Appenders())
            AddAppender(appender);
}

void TLogger::Log(int logLevel, const std::string& Msg) {
    auto entry = std::make_shared<TLogMessage>(Msg);
    Log(logLevel, entry);
}

void TLogger::Log(int logLevel, const std::shared_ptr<ILog>& Log) {
    for (auto& appender : FAppenders)
        appender->Send(logLevel, Log);
}

void TLogger::AddAppender(std::shared_ptr<ILogAppender> ALogAppender) {
    FAppenders.push_back(std::move(ALogAppender));
}

std::vector<std::shared_ptr<ILogAppender>> TLogger::Appenders() const {
    return FAppenders;
}

bool TLogger::WouldWrite(int logLevel) const {
    for (const auto& appender : FAppenders)
        if (appender->WouldWrite(logLevel)) return true;
    return false;
}

std::shared_ptr<ILogger> LoggerRef() {
    static const std::shared_ptr<ILogger> _Logger = std::make_shared<TLogger>();
    return _Logger;
}

ILogger& Logger() {
    static ILogger& logger = *LoggerRef();
    return logger;
}

std::string FormatLogLine(int logLevel, const std::string& text) {
    return FormatLogLine(logLevel, text, std::chrono::system_clock::now());
}

std::string FormatLogLine(int logLevel, const std::string& text, std::chrono::system_clock::time_point when) {
    if (text.empty()) return {};
    // Whole seconds rounded down, so that the milliseconds stay within 000..999 on either side of 1970.
    auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch();
    auto secondsPart = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    std::time_t seconds = static_cast<std::time_t>(secondsPart.count());
    auto millis = (sinceEpoch - secondsPart).count();
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d][%d] ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis), logLevel);
    return stamp + text;
}
