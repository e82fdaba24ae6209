#include "platform/http/Http.Date.h"

#include <array>
#include <cstdint>

#include "platform/os/Os.Calendar.h"
#include "platform/os/Os.Text.h"

namespace {

bool TakeText(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

// Exactly width digits at the front of text, taken off it.
std::optional<int> TakeDigits(std::string_view& text, size_t width) {
    if (text.size() < width) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(width);
    return value;
}

// A three-letter month name at the front of text (0 for January), taken off it.
std::optional<int> TakeMonth(std::string_view& text) {
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (size_t i = 0; i < months.size(); ++i)
        if (TakeText(text, months[i])) return static_cast<int>(i);
    return std::nullopt;
}

// "HH:MM:SS" at the front of text into parts, taken off it.
bool TakeTime(std::string_view& text, std::tm& parts) {
    auto hour = TakeDigits(text, 2);
    if (!hour || !TakeText(text, ":")) return false;
    auto minute = TakeDigits(text, 2);
    if (!minute || !TakeText(text, ":")) return false;
    auto second = TakeDigits(text, 2);
    if (!second || *hour > 23 || *minute > 59 || *second > 60) return false;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    return true;
}

std::optional<std::time_t> ToTime(std::tm& parts, int day, int month, int year) {
    if (day < 1 || day > 31) return std::nullopt;
    parts.tm_mday = day;
    parts.tm_mon = month;
    parts.tm_year = year - 1900;
    return ::timegm(&parts);
}

} // namespace

std::string HttpDate(std::time_t time) {
    // Spelled out rather than through strftime, whose day and month names follow the locale, and
    // counted from the days since 1970 rather than through gmtime, which takes the time zone lock.
    static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}; // 1970-01-01 first
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t seconds = static_cast<int64_t>(time);
    int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t secondOfDay = seconds - day * 86400;
    const char* dayName = days[((day % 7) + 7) % 7];
    const auto [year, month, monthDay] = CivilFromDays(day);

    std::string text;
    text.reserve(29);
    auto two = [&](int64_t value) {
        text += static_cast<char>('0' + value / 10);
        text += static_cast<char>('0' + value % 10);
    };
    text.append(dayName).append(", ");
    two(monthDay);
    text.append(" ").append(months[month - 1]).append(" ");
    two(year / 100 % 100);
    two(year % 100);
    text += ' ';
    two(secondOfDay / 3600);
    text += ':';
    two(secondOfDay / 60 % 60);
    text += ':';
    two(secondOfDay % 60);
    text += " GMT";
    return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
    text = TrimBlanks(text);
    std::tm parts{};
    const auto comma = text.find(',');
    // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", or RFC 850, "Sunday, 06-Nov-94 08:49:37 GMT",
    // whose two-digit year below 70 is in this century.
    if (comma != std::string_view::npos && comma >= 3 && comma <= 9) {
        const bool fixdate = comma == 3;
        const std::string_view separator = fixdate ? " " : "-";
        text.remove_prefix(comma + 1);
        if (!TakeText(text, " ")) return std::nullopt;
        auto day = TakeDigits(text, 2);
        if (!day || !TakeText(text, separator)) return std::nullopt;
        auto month = TakeMonth(text);
        if (!month || !TakeText(text, separator)) return std::nullopt;
        auto year = TakeDigits(text, fixdate ? 4 : 2);
        if (!year || !TakeText(text, " ") || !TakeTime(text, parts) || text != " GMT") return std::nullopt;
        return ToTime(parts, *day, *month, fixdate ? *year : *year + (*year < 70 ? 2000 : 1900));
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (text.size() < 4 || text[3] != ' ') return std::nullopt;
    text.remove_prefix(4);
    auto month = TakeMonth(text);
    if (!month || !TakeText(text, " ")) return std::nullopt;
    // The day is two digits, or a blank and one digit.
    const auto day = TakeText(text, " ") ? TakeDigits(text, 1) : TakeDigits(text, 2);
    if (!day || !TakeText(text, " ") || !TakeTime(text, parts) || !TakeText(text, " ")) return std::nullopt;
    auto year = TakeDigits(text, 4);
    if (!year || !text.empty()) return std::nullopt;
    return ToTime(parts, *day, *month, *year);
}

const std::string& CachedHttpDate(std::time_t time) {
    struct TEntry {
        std::time_t Time = -1;
        std::string Text;
    };
    thread_local std::array<TEntry, 2> entries;
    thread_local size_t newest = 0;
    if (entries[newest].Time == time) return entries[newest].Text;
    const size_t other = 1 - newest;
    if (entries[other].Time != time) {
        entries[other].Time = time;
        entries[other].Text = HttpDate(time);
    }
    newest = other;
    return entries[other].Text;
}
