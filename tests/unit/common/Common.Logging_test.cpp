/*
 * Covers the path of a log entry from logger to appenders and the text it becomes. The formatting
 * tests set the TZ variable for the whole process and restore it at the end, since stamps are in
 * local time. The logger tests use recording appenders that share one list, so the order of
 * delivery across appenders can be compared directly. They build loggers of their own and leave
 * the process-wide one without appenders, which one test relies on.
 */
#include "common/Common.Logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/os/Os.Exception.h"

using namespace std::chrono;

namespace {

// An appender that keeps what it is offered, in order, under a name.
class TListAppender : public ILogAppender {
public:
    TListAppender(std::string name, std::vector<std::string>& out) : FName(std::move(name)), FOut(out) {}
    void Send(int logLevel, const std::shared_ptr<ILog>& log) override {
        // Throws before recording, so a failed delivery leaves no trace in the list.
        if (FName == "throwing") throw Exception("appender failed");
        FOut.push_back(FName + ":" + std::to_string(logLevel) + ":" + log->GetMessage());
    }

private:
    std::string FName;
    // Refers to the test's list, which has to outlive the appender.
    std::vector<std::string>& FOut;
};

} // namespace

TEST(LogLine, Format) {
    setenv("TZ", "UTC", 1);
    // The C library keeps the zone it has read; tzset makes it take up the changed variable.
    tzset();
    const auto at = sys_days{2024y / March / 5} + 14h + 7min + 9s + 42ms;
    // The text is passed on as it is, with line breaks and outer blanks, but an empty text gives
    // no line at all, not even a stamp.
    struct Case {
        int level;
        std::string text, line;
    } cases[] = {
        {1, "Ready", "[2024-03-05 14:07:09.042][1] Ready"},
        {12, "two\r\nlines", "[2024-03-05 14:07:09.042][12] two\r\nlines"},
        {-1, " x ", "[2024-03-05 14:07:09.042][-1]  x "},
        {1, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLogLine(c.level, c.text, at), c.line);
    EXPECT_EQ(FormatLogLine(5, "t", sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms + 900us),
              "[1999-12-31 23:59:59.999][5] t"); // sub-millisecond parts are dropped, not rounded
    // This moment lies 995 ms before the epoch, so its count is negative. The seconds have to
    // round down to -1, leaving 5 ms; rounding towards zero would give a negative millisecond
    // part.
    EXPECT_EQ(FormatLogLine(2, "b", sys_days{1969y / December / 31} + 23h + 59min + 59s + 5ms),
              "[1969-12-31 23:59:59.005][2] b");

    // POSIX zone strings count westwards, so XYZ-1 lies one hour ahead of UTC and 14:07 becomes
    // 15:07.
    setenv("TZ", "XYZ-1", 1); // local time (UTC+1 here), not UTC
    tzset();
    EXPECT_EQ(FormatLogLine(1, "x", at), "[2024-03-05 15:07:09.042][1] x");
    unsetenv("TZ");
    tzset();
}

TEST(LogLine, ClockStampsNeverGoBack) {
    setenv("TZ", "UTC", 1);
    tzset();
    const auto at = sys_days{2024y / March / 5} + 14h + 7min + 59s + 998ms;
    // One clock serves all the steps, so their order matters: the step set back by 5 s repeats
    // 14:08:00.000 only because the step before it reached that stamp.
    TLogClock clock;
    struct Step {
        system_clock::time_point when;
        std::string stamp;
    } steps[] = {
        {at, "[2024-03-05 14:07:59.998]"},
        {at + 900us, "[2024-03-05 14:07:59.998]"},
        {at + 1ms, "[2024-03-05 14:07:59.999]"},
        {at + 2ms, "[2024-03-05 14:08:00.000]"}, // a new second, minute and all
        {at - 5s, "[2024-03-05 14:08:00.000]"},  // a clock set back repeats the latest stamp
        {at + 1h + 7ms, "[2024-03-05 15:08:00.005]"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.stamp);
        EXPECT_EQ(clock.Stamp(s.when), s.stamp);
    }
    std::string out;
    // The clock has already reached 15:08:00.005, so the earlier moment repeats that stamp. The
    // second call has an empty text and adds nothing.
    AppendLogLine(out, clock.Stamp(at), 3, "text");
    AppendLogLine(out, clock.Stamp(at), 3, "");
    EXPECT_EQ(out, "[2024-03-05 15:08:00.005][3] text");
    unsetenv("TZ");
    tzset();
}

TEST(TLogger, HandsEveryEntryToEveryAppenderInOrder) {
    std::vector<std::string> out;
    auto a = std::make_shared<TListAppender>("a", out);
    auto b = std::make_shared<TListAppender>("b", out);
    auto source = std::make_shared<TLogger>();
    source->Log(1, "lost: no appenders yet");
    source->AddAppender(a);
    // The copy takes over the appenders present at this moment, only a, and does not follow later
    // additions to the source. That is why "two" arrives once.
    auto copy = std::make_shared<TLogger>(std::static_pointer_cast<ILogger>(source));
    source->AddAppender(b);
    source->AddAppender(a); // no duplicate check: a receives twice

    source->Log(3, "one");
    copy->Log(5, std::make_shared<TLogMessage>("two"));
    EXPECT_EQ(out, (std::vector<std::string>{"a:3:one", "b:3:one", "a:3:one", "a:5:two"}));

    auto snapshot = source->Appenders();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(snapshot[1], b);
    source->AddAppender(b);
    EXPECT_EQ(snapshot.size(), 3u); // an array already returned does not change
    // A null source gives a logger with an empty list.
    EXPECT_EQ(TLogger(nullptr).Appenders().size(), 0u);
}

// Appenders are served in the order they were added. The exception leaves Log and reaches the
// caller: a keeps its entry and c never gets one.
TEST(TLogger, AFailingAppenderStopsTheEntryThere) {
    std::vector<std::string> out;
    TLogger logger;
    logger.AddAppender(std::make_shared<TListAppender>("a", out));
    logger.AddAppender(std::make_shared<TListAppender>("throwing", out));
    logger.AddAppender(std::make_shared<TListAppender>("c", out));
    EXPECT_THROW(logger.Log(1, "x"), Exception);
    EXPECT_EQ(out, (std::vector<std::string>{"a:1:x"}));
}

TEST(TLogger, TheProcessLoggerIsOneInstance) {
    EXPECT_EQ(&Logger(), LoggerRef().get());
    EXPECT_EQ(LoggerRef(), LoggerRef());
    EXPECT_TRUE(Logger().Appenders().empty());
}

// Steps that build costly texts ask first whether any appender would write them.
TEST(TLogger, WouldWriteWhenAnyAppenderTakesTheLevel) {
    struct TThreshold : ILogAppender {
        explicit TThreshold(int level) : FLevel(level) {}
        void Send(int, const std::shared_ptr<ILog>&) override {}
        bool WouldWrite(int logLevel) const override { return logLevel <= FLevel; }
        int FLevel;
    };
    TLogger logger;
    EXPECT_FALSE(logger.WouldWrite(1)); // no appenders: nothing is written anywhere
    // Level 1 is above this threshold of 0, so the answer stays no; with the threshold of 3 added,
    // one willing appender is enough for level 3.
    logger.AddAppender(std::make_shared<TThreshold>(0));
    EXPECT_FALSE(logger.WouldWrite(1));
    logger.AddAppender(std::make_shared<TThreshold>(3));
    EXPECT_TRUE(logger.WouldWrite(3));
    EXPECT_FALSE(logger.WouldWrite(5));
    std::vector<std::string> out;
    logger.AddAppender(std::make_shared<TListAppender>("a", out)); // says nothing: assumed to write
    EXPECT_TRUE(logger.WouldWrite(5));
}
