#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/Common.Logging.h"

// The JSON form of the log file's lines ([Settings] LogFormat=json), for log shippers: one object
// per line, its members in this order:
//   "time"        UTC, ISO 8601 with milliseconds: "2026-03-05T14:07:09.042Z"
//   "level"       the entry's level, a number
//   "message"     the entry's text
//   "request_id", "server"   the request the entry belongs to (TLogRequest), only within one
//   "client", "peer"   its client's address (by [Security] TrustedProxies) and the connection's
//                 peer, when the request names them
//   "method", "path", "status", "duration_ms"   only on the line that closes a request
// Strings are written in ASCII, everything else escaped as \uXXXX, so that a line is valid JSON
// whatever bytes a text holds (a byte that starts no UTF-8 sequence stands for its Latin-1 character).
// Like TLogClock, the stamps of one output never go back: a clock set back repeats the latest
// moment until it catches up. Not safe for concurrent use: an appender calls it from its one writer.
class TLogJsonLine {
public:
    // Appends the line of an entry, without a line end, to out. text: the entry's text.
    void Append(std::string& out, std::chrono::system_clock::time_point when, int logLevel,
                const std::string& text, const ILog& entry);
    // The same with the entry's request and request line taken already (either may be null).
    void Append(std::string& out, std::chrono::system_clock::time_point when, int logLevel,
                std::string_view text, const TLogRequest* request, const TLogRequestLine* line);

private:
    long long FMillis = 0;
    bool FStarted = false;
};

// The "time" member's value for a moment: "yyyy-mm-ddTHH:nn:ss.zzzZ" in UTC.
std::string JsonLogTime(std::chrono::system_clock::time_point when);
