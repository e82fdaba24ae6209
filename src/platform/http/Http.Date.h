#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// HTTP dates: the one writer (IMF-fixdate, for Date and Last-Modified), the one reader (the three
// forms a recipient must accept) and the thread's cache of the texts it made last.

// An IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t time);

// An HTTP-date in any of the three forms a recipient must accept (IMF-fixdate, RFC 850, asctime);
// nothing when the text is none of them.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// HttpDate(time), made only when the thread has not made it among its last two: an answer's Date
// (now, the same all second) and a file's Last-Modified (one file is often asked for many times in
// a row) each find theirs. Valid until the thread's second call with another time.
const std::string& CachedHttpDate(std::time_t time);
