#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Common.Logging.h"

// An appender that keeps every entry it is sent (level and text), for tests that check log lines.
// Thread-safe; attach it with AttachCapturedLog() once per test process.
class TCapturedLog : public ILogAppender {
public:
    void Send(int logLevel, const std::shared_ptr<ILog>& Log) override {
        std::lock_guard<std::mutex> lock(FLock);
        FEntries.emplace_back(logLevel, Log->GetMessage());
    }
    std::vector<std::pair<int, std::string>> Entries() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FEntries;
    }
    // The texts of the entries up to the threshold, in the order they were sent.
    std::vector<std::string> Texts(int threshold = 5) const {
        std::vector<std::string> texts;
        for (const auto& [level, text] : Entries())
            if (level <= threshold) texts.push_back(text);
        return texts;
    }
    // The texts of the entries of exactly that level, in order.
    std::vector<std::string> AtLevel(int level) const {
        std::vector<std::string> texts;
        for (const auto& [l, text] : Entries())
            if (l == level) texts.push_back(text);
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(FLock);
        FEntries.clear();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::pair<int, std::string>> FEntries;
};

// Adds a captured log to the process-wide logger and returns it.
inline std::shared_ptr<TCapturedLog> AttachCapturedLog() {
    auto log = std::make_shared<TCapturedLog>();
    Logger().AddAppender(log);
    return log;
}
