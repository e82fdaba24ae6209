#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Writers for a crash signal's handler: times and JSON made with nothing but arithmetic and
// write(2), none of the C library's time or formatting functions (which may take locks or
// allocate, and so may hang or fail in a handler that interrupted them).

// A moment broken into its calendar fields.
struct TSignalSafeTime {
    long long Year, Month, Day, Hour, Minute, Second, Millisecond;
};

// Milliseconds since the epoch, offsetSeconds from UTC, to the civil date (proleptic Gregorian).
TSignalSafeTime SignalSafeTime(long long millis, long offsetSeconds);
// "yyyy-mm-dd" dateTimeSeparator "HH:nn:ss.zzz" into out; the end of what was written.
char* SignalSafeDateTime(char* out, const TSignalSafeTime& t, char dateTimeSeparator);
// "[yyyy-mm-dd HH:nn:ss.zzz]" in local time, offsetSeconds from UTC, into out; its length.
size_t SignalSafeStamp(char* out, long long millis, long offsetSeconds);
// n in decimal, a minus sign first when negative, into out; the end of what was written (at most
// 20 characters).
char* SignalSafeDecimal(char* out, long long n);

// Writes all of data to fd, continuing a write cut short; gives up silently on an error.
void SignalSafeWriteAll(int fd, const char* data, size_t size);

// Output through one fixed buffer, written out whenever it fills and at the end. The buffer is
// static, the handler's one: one TSignalOut at a time.
class TSignalOut {
public:
    explicit TSignalOut(int fd) : FFd(fd) {}
    ~TSignalOut() { Drain(); }
    TSignalOut(const TSignalOut&) = delete;
    TSignalOut& operator=(const TSignalOut&) = delete;

    void Put(char c) {
        if (FUsed == sizeof FBuffer) Drain();
        FBuffer[FUsed++] = c;
    }
    void Put(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            Put(data[i]);
    }
    void Put(std::string_view text) { Put(text.data(), text.size()); }
    void Put(long long n);
    void Drain();

private:
    static inline char FBuffer[1 << 16];
    const int FFd;
    size_t FUsed = 0;
};

// A JSON string's content: quote, backslash and control characters escaped, other bytes as they
// are (the texts are UTF-8; the writer's full form also mends bytes that are not).
void PutJsonText(TSignalOut& out, std::string_view text);
// `,"name":"value"` with the value escaped.
void PutJsonMember(TSignalOut& out, const char* name, std::string_view value);
