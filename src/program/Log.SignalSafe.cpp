/*
 * Turns times, numbers and JSON text into bytes with plain arithmetic and hands them to write(2).
 * The text functions write at the pointer they are given and answer where they stopped or how much
 * they wrote, without a terminating zero. TSignalOut gathers its bytes in the static buffer, and
 * Drain empties that through SignalSafeWriteAll.
 */
#include "program/Log.SignalSafe.h"

#include <unistd.h>

#include <cerrno>

#include "platform/os/Os.Calendar.h"

namespace {

// Appends n as `width` decimal digits.
char* Digits(char* out, long long n, int width) {
    // Fills from the right, so 7 with width 3 becomes 007.
    for (int i = width - 1; i >= 0; --i, n /= 10)
        out[i] = static_cast<char>('0' + n % 10);
    return out + width;
}

} // namespace

TSignalSafeTime SignalSafeTime(long long millis, long offsetSeconds) {
    const long long local = millis + static_cast<long long>(offsetSeconds) * 1000;
    // Rounds down, also before the epoch, so that no later field turns negative: -1 ms gives
    // second -1 and part 999, then day -1 and 23:59:59.
    long long seconds = local >= 0 ? local / 1000 : -((-local + 999) / 1000);
    const long long part = local - seconds * 1000;
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const long long inDay = seconds - days * 86400;
    const TCivilDate date = CivilFromDays(days);
    return {date.Year, date.Month, date.Day, inDay / 3600, inDay / 60 % 60, inDay % 60, part};
}

char* SignalSafeDateTime(char* out, const TSignalSafeTime& t, char dateTimeSeparator) {
    char* p = out;
    p = Digits(p, t.Year, 4);
    *p++ = '-';
    p = Digits(p, t.Month, 2);
    *p++ = '-';
    p = Digits(p, t.Day, 2);
    *p++ = dateTimeSeparator;
    p = Digits(p, t.Hour, 2);
    *p++ = ':';
    p = Digits(p, t.Minute, 2);
    *p++ = ':';
    p = Digits(p, t.Second, 2);
    *p++ = '.';
    return Digits(p, t.Millisecond, 3);
}

size_t SignalSafeStamp(char* out, long long millis, long offsetSeconds) {
    char* p = out;
    *p++ = '[';
    p = SignalSafeDateTime(p, SignalSafeTime(millis, offsetSeconds), ' ');
    *p++ = ']';
    return static_cast<size_t>(p - out);
}

char* SignalSafeDecimal(char* out, long long n) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    const bool negative = n < 0;
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive value
    // does not fit the signed type.
    unsigned long long u =
        negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    do
        *--p = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (negative) *--p = '-';
    while (p < end)
        *out++ = *p++;
    return out;
}

void SignalSafeWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal interrupted the write before anything went out, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void TSignalOut::Put(long long n) {
    char digits[24];
    Put(digits, static_cast<size_t>(SignalSafeDecimal(digits, n) - digits));
}

void TSignalOut::Drain() {
    SignalSafeWriteAll(FFd, FBuffer, FUsed);
    FUsed = 0;
}

void PutJsonText(TSignalOut& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.Put('\\');
            out.Put(c);
        } else if (byte < 0x20 || byte == 0x7f) {
            out.Put("\\u00", 4);
            out.Put(hex[byte >> 4]);
            out.Put(hex[byte & 15]);
        } else {
            out.Put(c);
        }
    }
}

void PutJsonMember(TSignalOut& out, const char* name, std::string_view value) {
    // The leading comma means that another member must already stand before this one in the
    // object.
    out.Put(",\"", 2);
    out.Put(name, std::char_traits<char>::length(name));
    out.Put("\":\"", 3);
    PutJsonText(out, value);
    out.Put('"');
}
