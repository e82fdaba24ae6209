#include "program/Log.MemoAppender.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>
#include <vector>

#include "common/Common.Logging.h"
#include "support/CollectingAppender.h"
#include "support/OffscreenApp.h"

namespace {

std::vector<std::string> Lines(const QPlainTextEdit& view) {
    std::vector<std::string> lines;
    if (view.document()->isEmpty()) return lines;
    for (auto block = view.document()->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text().toStdString());
    return lines;
}

class MemoAppenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        memo = std::make_unique<QPlainTextEdit>();
    }
    std::unique_ptr<QPlainTextEdit> memo;
    QPlainTextEdit& view() { return *memo; }
};

TEST_F(MemoAppenderTest, WritesEntriesAtOrBelowItsThreshold) {
    TLogger logger;
    logger.AddAppender(std::make_shared<TMemoLogAppender>(3, memo.get()));
    logger.Log(1, "one");
    logger.Log(3, "three");
    logger.Log(4, "four");
    logger.Log(5, "five");
    logger.Log(1, "");
    logger.Log(2, "last");
    ASSERT_TRUE(ProcessEventsUntil([&] { return Lines(view()).size() == 4; }));
    auto lines = Lines(view());
    const std::regex stamped(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[(\d)\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamped)) << lines[0];
    EXPECT_EQ(m[1], "1");
    EXPECT_EQ(m[2], "one");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamped)) << lines[1];
    EXPECT_EQ(m[2], "three");
    EXPECT_EQ(lines[2], ""); // an empty entry is an empty line, without stamp or level
    ASSERT_TRUE(std::regex_match(lines[3], m, stamped)) << lines[3];
    EXPECT_EQ(m[2], "last");
}

// Error lines (level 2) stand out in the error colour, on a light and on a dark base alike; the
// others keep the view's own text colour.
TEST_F(MemoAppenderTest, ErrorLinesAreShownInTheErrorColour) {
    for (QColor base : {QColor(Qt::white), QColor(30, 30, 30)}) {
        SCOPED_TRACE(base.name().toStdString());
        memo = std::make_unique<QPlainTextEdit>();
        QPalette palette = memo->palette();
        palette.setColor(QPalette::Base, base);
        memo->setPalette(palette);
        TLogger logger;
        logger.AddAppender(std::make_shared<TMemoLogAppender>(3, memo.get()));
        for (int level : {1, 2, 3, 2})
            logger.Log(level, "level " + std::to_string(level));
        ASSERT_TRUE(ProcessEventsUntil([&] { return Lines(view()).size() == 4; }));
        const QColor error = LogErrorColour(palette);
        // Contrast of the error colour on the base, by the WCAG formula.
        auto luminance = [](QColor c) {
            auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double a = luminance(error), b = luminance(base);
        EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
        int i = 0;
        for (auto block = memo->document()->begin(); block.isValid(); block = block.next(), ++i) {
            const QBrush foreground = block.begin().fragment().charFormat().foreground();
            if (block.text().endsWith("level 2"))
                EXPECT_EQ(foreground.color(), error) << i;
            else
                EXPECT_EQ(foreground.style(), Qt::NoBrush) << i; // the view's own colour
        }
    }
}

TEST_F(MemoAppenderTest, ThresholdZeroWritesNothing) {
    TLogger logger;
    logger.AddAppender(std::make_shared<TMemoLogAppender>(0, memo.get()));
    for (int level = 1; level <= 5; ++level)
        logger.Log(level, "x");
    ProcessEventsFor(100);
    EXPECT_TRUE(Lines(view()).empty());
}

// Senders on other threads finish while the UI thread runs no events at all; the lines appear once
// it does, every thread's lines in its own order and the time stamps never going back.
TEST_F(MemoAppenderTest, SendNeverWaitsForTheUiThreadAndKeepsSendOrder) {
    TLogger logger;
    logger.AddAppender(std::make_shared<TMemoLogAppender>(5, memo.get()));
    constexpr int threads = 8, perThread = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                logger.Log(1, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& s : senders)
        s.join();
    EXPECT_TRUE(Lines(view()).empty());

    ASSERT_TRUE(ProcessEventsUntil([&] { return Lines(view()).size() == threads * perThread; }));
    std::vector<int> next(threads, 0);
    std::string previousStamp;
    for (const auto& line : Lines(view())) {
        std::string stamp = line.substr(0, 25), text = line.substr(29);
        EXPECT_LE(previousStamp, stamp);
        previousStamp = stamp;
        auto colon = text.find(':');
        int t = std::stoi(text.substr(0, colon)), i = std::stoi(text.substr(colon + 1));
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
    }
}

TEST_F(MemoAppenderTest, ViewKeepsOnlyTheLastLines) {
    TLogger logger;
    logger.AddAppender(std::make_shared<TMemoLogAppender>(1, memo.get()));
    const int total = MEMO_MAX_LINES + 50;
    for (int i = 0; i < total; ++i) {
        logger.Log(1, "line " + std::to_string(i));
        if (i == 20) ProcessEventsFor(10); // some lines reach the view before the rest are queued
    }
    ASSERT_TRUE(ProcessEventsUntil([&] {
        auto lines = Lines(view());
        return !lines.empty() && lines.back().ends_with("line " + std::to_string(total - 1));
    }));
    auto lines = Lines(view());
    ASSERT_EQ(lines.size(), static_cast<size_t>(MEMO_MAX_LINES));
    EXPECT_TRUE(lines.front().ends_with("] line 50")) << lines.front();
}

// Entries queued for a view that is then destroyed, and entries sent after it, are dropped without
// touching the freed widget (the sanitizer build catches any use after free), and the memo appender
// neither throws nor blocks, so the logger's other appenders still get every entry.
TEST(MemoAppenderLifetime, EntriesAfterTheViewIsGoneGoNowhere) {
    OffscreenApp();
    TLogger logger;
    auto view = std::make_unique<QPlainTextEdit>();
    logger.AddAppender(std::make_shared<TMemoLogAppender>(3, view.get()));
    auto others = std::make_shared<TCollectingAppender>();
    logger.AddAppender(others);
    logger.Log(1, "pending while the view goes");
    view.reset();
    std::thread([&] { logger.Log(1, "after, from a worker"); }).join();
    logger.Log(1, "after, from the UI thread");
    ProcessEventsFor(100);
    EXPECT_EQ(others->Take(),
              (std::vector<std::string>{"1|pending while the view goes", "1|after, from a worker",
                                        "1|after, from the UI thread"}));
}

} // namespace
