#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Common.Logging.h"

// Keeps "level|text" of every entry it receives, from any thread.
class TCollectingAppender : public ILogAppender {
public:
    void Send(int logLevel, const std::shared_ptr<ILog>& log) override {
        std::lock_guard lock(FMutex);
        FLines.push_back(std::to_string(logLevel) + "|" + log->GetMessage());
    }
    // The lines so far, emptying the list.
    std::vector<std::string> Take() {
        std::lock_guard lock(FMutex);
        return std::exchange(FLines, {});
    }
    // How many lines so far equal line.
    size_t Count(const std::string& line) {
        std::lock_guard lock(FMutex);
        return static_cast<size_t>(std::count(FLines.begin(), FLines.end(), line));
    }

    // One appender on the process-wide logger, added on first use; add it before a server starts,
    // since request-logging steps copy the appender list when they are created.
    static TCollectingAppender& Global() {
        static std::shared_ptr<TCollectingAppender> appender = [] {
            auto created = std::make_shared<TCollectingAppender>();
            Logger().AddAppender(created);
            return created;
        }();
        return *appender;
    }

private:
    std::mutex FMutex;
    std::vector<std::string> FLines;
};
