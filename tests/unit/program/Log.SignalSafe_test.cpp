#include "program/Log.SignalSafe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// What the C library makes of the same moment: "yyyy-mm-dd HH:MM:SS".
std::string LibraryTime(long long millis, long offsetSeconds) {
    const long long seconds = (millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000)) + offsetSeconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&t, &fields);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

// What a TSignalOut wrote, read back from the file it wrote to.
template <class TWrite> std::string Written(TWrite write) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    {
        TSignalOut out(::fileno(file));
        write(out);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n;
         (n = ::pread(::fileno(file), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    std::fclose(file);
    return text;
}

} // namespace

// The calendar arithmetic agrees with gmtime over leap days, century years, the epoch, moments
// before it and offsets that move the date, and the milliseconds stand as they are.
TEST(SignalSafe, TimesAgreeWithTheLibrarysCalendar) {
    const struct {
        long long millis;
        long offset;
    } cases[] = {
        {0, 0},
        {951782400123, 0},       // 2000-02-29 00:00:00.123
        {4107542399999, 0},      // 2100-02-28 23:59:59.999
        {1709251199500, 3600},   // 2024-02-29 23:59:59.500 + 1 h: 1 March
        {1735689600000, -18000}, // 2025-01-01 00:00 - 5 h: the year before
        {-1, 0},                 // 1969-12-31 23:59:59.999
        {-62135596800000, 0},    // 0001-01-01
        {253402300799999, 0},    // 9999-12-31 23:59:59.999
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.millis) + " " + std::to_string(c.offset));
        char text[32];
        char* end = SignalSafeDateTime(text, SignalSafeTime(c.millis, c.offset), ' ');
        const std::string made(text, end);
        ASSERT_EQ(made.size(), 23u);
        EXPECT_EQ(made.substr(0, 19), LibraryTime(c.millis, c.offset));
        const long long part = ((c.millis % 1000) + 1000) % 1000;
        EXPECT_EQ(made.substr(20), std::string(3 - std::to_string(part).size(), '0') + std::to_string(part));
    }
    char stamp[32];
    EXPECT_EQ(std::string(stamp, SignalSafeStamp(stamp, 951782400123, 0)), "[2000-02-29 00:00:00.123]");
    char iso[32];
    EXPECT_EQ(std::string(iso, SignalSafeDateTime(iso, SignalSafeTime(951782400123, 0), 'T')),
              "2000-02-29T00:00:00.123");
}

TEST(SignalSafe, DecimalsAndJsonTexts) {
    for (const long long n : {0LL, 7LL, -7LL, 1234567890123LL, LLONG_MAX, LLONG_MIN}) {
        char text[24];
        EXPECT_EQ(std::string(text, SignalSafeDecimal(text, n)), std::to_string(n));
    }
    EXPECT_EQ(Written([](TSignalOut& out) {
                  out.Put("{\"n\":", 5);
                  out.Put(-42LL);
                  PutJsonMember(out, "message", std::string("say \"hi\"\\\n\t\x01\x7f ok \xc3\xa9", 19));
                  out.Put('}');
              }),
              "{\"n\":-42,\"message\":\"say \\\"hi\\\"\\\\\\u000a\\u0009\\u0001\\u007f ok \xc3\xa9\"}");
    // More than the buffer holds goes out whole, in order.
    std::string many;
    for (int i = 0; i < 30000; ++i)
        many += std::to_string(i % 10);
    EXPECT_EQ(Written([&](TSignalOut& out) {
                  for (int i = 0; i < 5; ++i)
                      out.Put(many);
              }),
              many + many + many + many + many);
}
