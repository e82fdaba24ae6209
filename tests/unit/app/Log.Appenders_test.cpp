/*
 * Runs the file and console log appenders against real files beside the executable and reads back
 * what they wrote. Constructing a file appender takes the log number from the settings file and
 * stores the next one there, so the tests reset or remove that file where the number matters. The
 * helpers split a log into lines and reduce a line to "level:text", which leaves the changing
 * timestamp out of the comparisons. The last test sends lines from several threads through two
 * loggers that share their appenders.
 */
#include "app/Log.Appenders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/Common.Ini.h"
#include "platform/os/Exception.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "support/OwnFolder.h"

namespace fs = std::filesystem;

namespace {

// Splits at CR LF, so a lone LF stays inside its line: "a\nb\r\n" is one line. A missing file
// gives no lines; a remainder without CR LF fails the test and is dropped.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::string content = FileExists(path) ? ReadFileBytes(path) : std::string();
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF at the end";
        if (end == std::string::npos) break;
        lines.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Group 1 is the level, group 2 the text. The dot matches no line break, so an entry with a break
// inside does not match.
const std::regex kLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[(\d+)\] (.*))");

// A line of another shape comes back whole in angle brackets, so it cannot equal an expected
// "1:text" and the failure message shows it.
std::string Text(const std::string& line) {
    std::smatch m;
    return std::regex_match(line, m, kLine) ? m[1].str() + ":" + m[2].str() : "<" + line + ">";
}

// The default -999 is no expected value in the table, so a missing setting cannot pass for a
// stored number.
int SettingsLogFileNum() {
    return TIniFile(GetIniFileName()).ReadInteger("Settings", "LogFileNum", -999);
}

} // namespace

TEST(TFileLogAppender, NumbersTheFileAndAdvancesTheSetting) {
    if (!RunInOwnFolder()) return;
    // Numbers are padded to four digits, and longer ones keep their length: 41 gives 0041, 12345
    // stays as it is. A missing file or an unreadable number counts as 0, so the setting becomes
    // 1.
    struct Case {
        std::string setting; // "" for no settings file
        std::string fileName;
        int advanced;
    } cases[] = {
        {"", "brenmoorServer0000.log", 1},
        {"[Settings]\r\nLogFileNum=41\r\n", "brenmoorServer0041.log", 42},
        {"[Settings]\r\nLogFileNum=7\r\n", "brenmoorServer0007.log", 8},
        {"[Settings]\r\nLogFileNum=12345\r\n", "brenmoorServer12345.log", 12346},
        {"[Settings]\r\nLogFileNum=junk\r\n", "brenmoorServer0000.log", 1},
        // The largest number stays: the next run appends to the same file, nothing wraps round.
        {"[Settings]\r\nLogFileNum=2147483647\r\n", "brenmoorServer2147483647.log", INT_MAX},
    };
    for (const auto& c : cases) {
        fs::remove(GetIniFileName());
        if (!c.setting.empty()) WriteFileAtomic(GetIniFileName(), c.setting, 0644);
        TFileLogAppender appender(3, "brenmoorServer");
        EXPECT_EQ(appender.GetLogFilePath(), GetExecutableDir() + "logs/" + c.fileName);
        EXPECT_EQ(SettingsLogFileNum(), c.advanced) << c.fileName;
    }
    // Two runs at the largest number share one file; the second only appends to it.
    TFileLogAppender(3, "brenmoorServer").Send(1, std::make_shared<TLogMessage>("first run"));
    // This relies on the last case above, which left the setting at INT_MAX. The first temporary
    // is gone by the end of its statement, so the two appenders never exist together.
    TFileLogAppender(3, "brenmoorServer").Send(1, std::make_shared<TLogMessage>("second run"));
    auto lines = Lines(GetExecutableDir() + "logs/brenmoorServer2147483647.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Text(lines[0]), "1:first run");
    EXPECT_EQ(Text(lines[1]), "1:second run");
}

TEST(TFileLogAppender, ThresholdLinesAndARecreatedFile) {
    if (!RunInOwnFolder()) return;
    TFileLogAppender appender(3, "brenmoorServer");
    const std::string path = appender.GetLogFilePath();
    // The folder comes with the appender, the file with the first line that passes the threshold.
    EXPECT_TRUE(DirectoryExists(GetExecutableDir() + "logs"));
    appender.Send(4, std::make_shared<TLogMessage>("above the threshold"));
    EXPECT_FALSE(FileExists(path));

    TLogger logger;
    logger.AddAppender(std::make_shared<TFileLogAppender>(0, "zero")); // writes nothing at levels 1..5
    logger.Log(1, "never");
    for (int level : {1, 2, 3, 5})
        appender.Send(level, std::make_shared<TLogMessage>("level " + std::to_string(level)));
    appender.Send(1, std::make_shared<TLogMessage>(""));
    appender.Send(1, std::make_shared<TLogMessage>("a\nb"));
    // One entry in the folder shows that the appender with threshold 0 created no file for its
    // level 1 line.
    EXPECT_EQ(std::distance(fs::directory_iterator(GetExecutableDir() + "logs"), {}), 1);

    std::string content = ReadFileBytes(path);
    auto lines = Lines(path);
    // Levels 1, 2 and 3, the empty entry and "a\nb" make five; level 5 is over the threshold of 3.
    ASSERT_EQ(lines.size(), 5u) << content;
    EXPECT_EQ(Text(lines[0]), "1:level 1");
    EXPECT_EQ(Text(lines[1]), "2:level 2");
    EXPECT_EQ(Text(lines[2]), "3:level 3");                      // exactly at the threshold
    EXPECT_EQ(lines[3], "");                                     // an empty entry is an empty line
    // The last seven bytes are compared raw, since kLine cannot match a text with a break in it.
    EXPECT_EQ(content.substr(content.size() - 7), "] a\nb\r\n"); // line breaks in the text stay

    fs::remove(path);
    appender.Send(2, std::make_shared<TLogMessage>("after the delete"));
    lines = Lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Text(lines[0]), "2:after the delete");
}

TEST(TFileLogAppender, Failures) {
    if (!RunInOwnFolder()) return;
    // A file where the logs folder should be: every line fails, and the lock is free again after each.
    WriteFileAtomic(GetExecutableDir() + "logs", "not a folder", 0644);
    TFileLogAppender appender(3, "brenmoorServer");
    // The second round is the check on the lock: if the first failure kept it, this call would not
    // come back with an exception.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(appender.Send(1, std::make_shared<TLogMessage>("x")), EInOutError);
    appender.Send(5, std::make_shared<TLogMessage>("filtered before the file is touched"));

    // A settings file that cannot be replaced stops the construction.
    fs::remove(GetIniFileName());
    // A directory at the path of the settings file cannot be replaced by a file. The file the
    // first appender left there has to go before it can be created.
    fs::create_directory(GetIniFileName());
    try {
        TFileLogAppender failing(3, "brenmoorServer");
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + GetIniFileName());
    }
}

TEST(Appenders, ConcurrentLinesNeverInterleaveOrGoMissing) {
    if (!RunInOwnFolder()) return;
    const std::string consolePath = GetExecutableDir() + "console.txt";
    // Flushing first sends output already buffered to the real stdout; after dup2 it would land in
    // the captured file.
    std::fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, STDOUT_FILENO);

    auto file = std::make_shared<TFileLogAppender>(3, "brenmoorServer");
    auto logger = std::make_shared<TLogger>();
    logger->AddAppender(std::make_shared<TConsoleLogAppender>(3));
    logger->AddAppender(file);
    TLogger copy(logger); // a copy shares the appenders and their locks

    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Odd threads log through the copy and even ones through the original, so both loggers
            // compete for the same appenders.
            ILogger& target = t % 2 ? static_cast<ILogger&>(copy) : *logger;
            for (int i = 0; i < kLines; ++i) {
                target.Log(1, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                  std::string(60, 'x'));
                target.Log(5, "filtered");
            }
        });
    for (auto& th : threads)
        th.join();

    // Lines still in the stdio buffer must reach the captured file before stdout is switched back,
    // or the console count would fall short.
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(console);

    auto check = [&](const std::vector<std::string>& lines, const char* what) {
        SCOPED_TRACE(what);
        // 8 threads with 400 lines give 3200; a level 5 line that got through would raise the
        // count. A failed ASSERT leaves just this lambda, so the console is still checked after a
        // failure in the file.
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
        std::set<std::string> seen;
        std::string previousStamp;
        for (const auto& line : lines) {
            std::string text = Text(line);
            // Two lines run into each other would break the pattern or the prefix. rfind with
            // position 0 tests for a prefix.
            ASSERT_EQ(text.rfind("1:thread ", 0), 0u) << line;
            seen.insert(text);
            // The bracketed stamp is 25 characters, 23 of them date and time. With fixed width and
            // the year first, string order is time order; equal stamps are allowed.
            std::string stamp = line.substr(0, 25);
            EXPECT_LE(previousStamp, stamp); // stamped under the lock: never backwards
            previousStamp = stamp;
        }
        // Thread and line number make each text unique, so a set as large as the list means no
        // line came twice and, with the count above, none is missing.
        EXPECT_EQ(seen.size(), lines.size());
    };
    check(Lines(file->GetLogFilePath()), "file");

    std::vector<std::string> consoleLines;
    std::istringstream in(ReadFileBytes(consolePath));
    // Console lines end in a bare LF, unlike the CR LF of the file, so they are split here and not
    // by Lines.
    for (std::string line; std::getline(in, line);)
        consoleLines.push_back(line);
    check(consoleLines, "console");
}
