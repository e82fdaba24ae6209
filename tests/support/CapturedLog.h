#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/CollectingAppender.h"

// The entries that reach the process-wide logger from the moment it is made, as (level, text)
// pairs, read from the collecting appender. Make it before a server starts, since request-logging
// steps copy the appender list when they are created.
class TCapturedLog {
public:
    TCapturedLog() { TCollectingAppender::Global().Take(); }

    std::vector<std::pair<int, std::string>> Entries() {
        for (const auto& line : TCollectingAppender::Global().Take()) {
            const auto bar = line.find('|');
            FEntries.emplace_back(std::stoi(line.substr(0, bar)), line.substr(bar + 1));
        }
        return FEntries;
    }
    // The texts of the entries up to the threshold, in the order they were sent.
    std::vector<std::string> Texts(int threshold = 5) {
        std::vector<std::string> texts;
        for (const auto& [level, text] : Entries())
            if (level <= threshold) texts.push_back(text);
        return texts;
    }
    // The texts of the entries of exactly that level, in order.
    std::vector<std::string> AtLevel(int level) {
        std::vector<std::string> texts;
        for (const auto& [l, text] : Entries())
            if (l == level) texts.push_back(text);
        return texts;
    }
    void Clear() {
        Entries();
        FEntries.clear();
    }

private:
    std::vector<std::pair<int, std::string>> FEntries;
};

inline std::shared_ptr<TCapturedLog> AttachCapturedLog() {
    return std::make_shared<TCapturedLog>();
}
