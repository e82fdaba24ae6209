#include "program/Log.Appenders.h"
#include "program/Log.BatchedAppender.h"
#include "program/Log.CrashFlush.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/json/parse.hpp>

#include "common/Common.Ini.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "support/CrashChild.h"
#include "support/OwnFolder.h"

namespace fs = std::filesystem;

namespace {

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

const std::regex kLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[(\d+)\] (.*))");

std::string Text(const std::string& line) {
    std::smatch m;
    return std::regex_match(line, m, kLine) ? m[1].str() + ":" + m[2].str() : "<" + line + ">";
}

int SettingsLogFileNum() {
    return TIniFile(GetIniFileName()).ReadInteger("Settings", "LogFileNum", -999);
}

// Standard output or standard error sent to a file while it lives.
class TRedirected {
public:
    TRedirected(int fd, const std::string& path) : FFd(fd) {
        std::fflush(nullptr);
        FSaved = ::dup(fd);
        int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, fd);
        ::close(file);
    }
    ~TRedirected() {
        std::fflush(nullptr);
        ::dup2(FSaved, FFd);
        ::close(FSaved);
    }

private:
    int FFd, FSaved;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class TMadeEntry : public ILog {
public:
    std::string GetMessage() const override { return std::string("made") + " when asked"; }
};

std::shared_ptr<ILog> Entry(const std::string& text) {
    return std::make_shared<TLogMessage>(text);
}

} // namespace

TEST(TFileLogAppender, NumbersTheFileAndAdvancesTheSetting) {
    if (!RunInOwnFolder()) return;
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
    TFileLogAppender(3, "brenmoorServer").Send(1, std::make_shared<TLogMessage>("second run"));
    auto lines = Lines(GetExecutableDir() + "logs/brenmoorServer2147483647.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Text(lines[0]), "1:first run");
    EXPECT_EQ(Text(lines[1]), "1:second run");
}

TEST(TFileLogAppender, AStartRemovesTheRunsPastLogKeepFiles) {
    if (!RunInOwnFolder()) return;
    WriteFileAtomic(GetIniFileName(), "[Settings]\r\nLogFileNum=9\r\nLogKeepFiles=2\r\n", 0644);
    CreateDir(GetExecutableDir() + "logs");
    for (const char* name :
         {"brenmoorServer0007.log", "brenmoorServer0008.log", "brenmoorServer0008.log.1.gz"}) {
        WriteFileAtomic(GetExecutableDir() + "logs/" + name, "x\r\n", 0644);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    TFileLogAppender appender(3, "brenmoorServer");
    appender.Send(1, Entry("ninth run"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(GetExecutableDir() + "logs"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"brenmoorServer0008.log", "brenmoorServer0008.log.1.gz",
                                           "brenmoorServer0009.log"}));
}

// The server run as root rewrites the settings file of the service's user: it stays that user's.
TEST(TFileLogAppender, TheSettingsRewriteKeepsTheFilesOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the settings file another owner";
    if (!RunInOwnFolder()) return;
    constexpr uid_t OWNER = 4321;
    constexpr gid_t GROUP = 4322;
    WriteFileAtomic(GetIniFileName(), "[Settings]\r\nLogFileNum=5\r\n", 0644);
    ASSERT_EQ(::chown(GetIniFileName().c_str(), OWNER, GROUP), 0);
    ASSERT_EQ(::chmod(GetIniFileName().c_str(), 0640), 0);
    TFileLogAppender appender(3, "brenmoorServer");
    EXPECT_EQ(SettingsLogFileNum(), 6);
    struct stat st {};
    ASSERT_EQ(::stat(GetIniFileName().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OWNER);
    EXPECT_EQ(st.st_gid, GROUP);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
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
    appender.Send(1, std::make_shared<TMadeEntry>()); // an entry that makes its text when asked
    appender.Flush();
    EXPECT_EQ(std::distance(fs::directory_iterator(GetExecutableDir() + "logs"), {}), 1);

    std::string content = ReadFileBytes(path);
    auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 6u) << content;
    EXPECT_EQ(Text(lines[0]), "1:level 1");
    EXPECT_EQ(Text(lines[1]), "2:level 2");
    EXPECT_EQ(Text(lines[2]), "3:level 3");                   // exactly at the threshold
    EXPECT_EQ(lines[3], "");                                  // an empty entry is an empty line
    EXPECT_NE(content.find("] a\nb\r\n"), std::string::npos); // line breaks in the text stay
    EXPECT_EQ(Text(lines[5]), "1:made when asked");

    fs::remove(path);
    appender.Send(2, std::make_shared<TLogMessage>("after the delete"));
    appender.Flush();
    lines = Lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Text(lines[0]), "2:after the delete");
}

TEST(TFileLogAppender, AFileThatCannotBeOpenedAtAllFailsTheFirstLines) {
    if (!RunInOwnFolder()) return;
    // A file where the logs folder should be: a program whose log cannot start is told at once, by
    // every line until the file has been opened once.
    WriteFileAtomic(GetExecutableDir() + "logs", "not a folder", 0644);
    TFileLogAppender appender(3, "brenmoorServer");
    for (int i = 0; i < 2; ++i)
        try {
            appender.Send(1, Entry("x"));
            FAIL() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(),
                      "Cannot open log file \"" + appender.GetLogFilePath() + "\". Not a directory");
        }
    appender.Send(5, Entry("filtered before the file is touched"));

    // A settings file that cannot be replaced stops the construction.
    fs::remove(GetIniFileName());
    fs::create_directory(GetIniFileName());
    try {
        TFileLogAppender failing(3, "brenmoorServer");
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + GetIniFileName());
    }
}

// Once the file has been written, a log that cannot be written fails no Send: the lines are counted,
// standard error tells once (not once a line), and again when writing works again.
TEST(TFileLogAppender, ALostLogFolderDropsLinesAndSaysSoOnce) {
    if (!RunInOwnFolder()) return;
    const std::string folder = GetExecutableDir() + "logs";
    const std::string errPath = GetExecutableDir() + "stderr.txt";
    auto file = std::make_shared<TFileLogAppender>(3, "brenmoorServer");
    auto console = std::make_shared<TConsoleLogAppender>(3);
    TLogger logger;
    logger.AddAppender(file);
    logger.AddAppender(console); // after the file: still gets every entry
    const std::string path = file->GetLogFilePath();
    std::string out;
    {
        TRedirected err(STDERR_FILENO, errPath);
        TRedirected stdoutToFile(STDOUT_FILENO, GetExecutableDir() + "console.txt");
        logger.Log(1, "before");
        logger.Flush();
        fs::rename(folder, folder + ".gone");
        WriteFileAtomic(folder, "not a folder", 0644);
        for (int i = 0; i < 50; ++i)
            EXPECT_NO_THROW(logger.Log(1, "lost " + std::to_string(i)));
        logger.Flush();
        EXPECT_EQ(file->DroppedLines(), 50u);
        EXPECT_EQ(logger.DroppedLines(), 50u);
        fs::remove(folder);
        fs::create_directory(folder);
        logger.Log(1, "after");
        logger.Flush();
    }
    const std::string err = ReadFileBytes(errPath);
    EXPECT_EQ(Count(err, "\n"), 2u) << err;
    EXPECT_EQ(Count(err, "log file " + path + " cannot be written: Not a directory; "), 1u) << err;
    EXPECT_EQ(Count(err, "log file " + path + " writable again after 50 dropped lines\n"), 1u) << err;
    auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Text(lines[0]), "1:after");
    EXPECT_EQ(Text(Lines(folder + ".gone/" + fs::path(path).filename().string()).at(0)), "1:before");
    EXPECT_EQ(Count(ReadFileBytes(GetExecutableDir() + "console.txt"), "] lost "), 50u);
}

// A write cut short (a full disk; here the file size limit) never leaves half a line for the next
// line to be glued to: the file appender cuts the half line off again, the console appender, which
// cannot take bytes back, finishes it before its next line.
TEST(Appenders, AWriteCutShortLeavesOnlyWholeLines) {
    if (!RunInOwnFolder()) return;
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string consolePath = GetExecutableDir() + "console.txt";
    TFileLogAppender file(3, "brenmoorServer");
    TConsoleLogAppender console(3);
    const std::string line(200, 'x');
    auto limitTo = [](rlim_t bytes) {
        rlimit limit{bytes, RLIM_INFINITY};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    };
    {
        TRedirected err(STDERR_FILENO, GetExecutableDir() + "stderr.txt");
        TRedirected out(STDOUT_FILENO, consolePath);
        for (ILogAppender* appender :
             {static_cast<ILogAppender*>(&file), static_cast<ILogAppender*>(&console)})
            appender->Send(1, Entry("whole")), appender->Flush();
        const auto fileSize = fs::file_size(file.GetLogFilePath());
        const auto consoleSize = fs::file_size(consolePath);
        // Half of the next line fits under the limit.
        limitTo(std::max(fileSize, consoleSize) + 100);
        file.Send(1, Entry(line));
        console.Send(1, Entry(line));
        file.Flush();
        console.Flush();
        limitTo(RLIM_INFINITY);
        EXPECT_EQ(file.DroppedLines(), 1u);
        EXPECT_EQ(console.DroppedLines(), 1u);
        EXPECT_EQ(fs::file_size(file.GetLogFilePath()), fileSize) << "the half line is cut off";
        file.Send(1, Entry("next"));
        console.Send(1, Entry("next"));
        file.Flush();
        console.Flush();
    }
    auto fileLines = Lines(file.GetLogFilePath());
    ASSERT_EQ(fileLines.size(), 2u);
    EXPECT_EQ(Text(fileLines[0]), "1:whole");
    EXPECT_EQ(Text(fileLines[1]), "1:next");

    std::vector<std::string> consoleLines;
    std::istringstream in(ReadFileBytes(consolePath));
    for (std::string l; std::getline(in, l);)
        consoleLines.push_back(Text(l));
    ASSERT_EQ(consoleLines.size(), 3u);
    EXPECT_EQ(consoleLines[0], "1:whole");
    EXPECT_EQ(consoleLines[1], "1:" + line) << "finished before the next line";
    EXPECT_EQ(consoleLines[2], "1:next");
}

// Each line of the many threads' lines exactly once, whole, the lines of each thread in their order,
// the stamps never going back.
void CheckThreadLines(const std::vector<std::string>& lines, int threads, int perThread) {
    static const std::regex threadLine(R"(1:thread (\d+) line (\d+)x+)");
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    std::string previousStamp;
    for (const auto& line : lines) {
        std::smatch m;
        const std::string text = Text(line);
        ASSERT_TRUE(std::regex_match(text, m, threadLine)) << line;
        const int thread = std::stoi(m[1]), number = std::stoi(m[2]);
        ASSERT_EQ(number, next.at(thread)) << "thread " << thread << ": lost, doubled or out of order";
        ++next[thread];
        const std::string stamp = line.substr(0, 25);
        ASSERT_LE(previousStamp, stamp) << "a stamp went back";
        previousStamp = stamp;
    }
}

std::string ThreadLine(int thread, int number) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(number) + std::string(60, 'x');
}

TEST(Appenders, ManyThreadsLinesAllThereWholeOnceAndInOrder) {
    if (!RunInOwnFolder()) return;
    const std::string consolePath = GetExecutableDir() + "console.txt";
    auto file = std::make_shared<TFileLogAppender>(3, "brenmoorServer");
    constexpr int kThreads = 64, kLines = 1000;
    {
        TRedirected out(STDOUT_FILENO, consolePath);
        auto logger = std::make_shared<TLogger>();
        logger->AddAppender(std::make_shared<TConsoleLogAppender>(3));
        logger->AddAppender(file);
        TLogger copy(logger); // a copy shares the appenders and their queues
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ILogger& target = t % 2 ? static_cast<ILogger&>(copy) : *logger;
                for (int i = 0; i < kLines; ++i) {
                    if (t % 4 >= 2) {
                        // Half the threads send their lines in pairs, each pair one chain in the queue.
                        const std::string first = ThreadLine(t, i), second = ThreadLine(t, ++i);
                        const std::string_view pair[] = {first, second};
                        target.LogTexts(1, pair);
                    } else {
                        target.Log(1, ThreadLine(t, i));
                    }
                    target.Log(5, "filtered");
                }
            });
        for (auto& th : threads)
            th.join();
        logger->Flush();
        EXPECT_EQ(logger->DroppedLines(), 0u);
    }
    {
        SCOPED_TRACE("file");
        CheckThreadLines(Lines(file->GetLogFilePath()), kThreads, kLines);
    }
    SCOPED_TRACE("console");
    std::vector<std::string> consoleLines;
    std::istringstream in(ReadFileBytes(consolePath));
    for (std::string line; std::getline(in, line);)
        consoleLines.push_back(line);
    CheckThreadLines(consoleLines, kThreads, kLines);
}

// An operator moves the log file away (with or without making a new one, as logrotate does) or
// deletes it while threads log: every line sent after that is in the file at the path, every line
// written before it (here: flushed) is in the moved file, and no line is in both or lost.
TEST(TFileLogAppender, FollowsAFileMovedOrDeletedMidRun) {
    if (!RunInOwnFolder()) return;
    enum class Change { MoveAndCreate, Move, Delete };
    const struct Case {
        const char* name;
        Change change;
    } cases[] = {{"moved, a new file made", Change::MoveAndCreate},
                 {"moved", Change::Move},
                 {"deleted", Change::Delete}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFileLogAppender appender(3, "brenmoorServer");
        const std::string path = appender.GetLogFilePath(), moved = path + ".1";
        constexpr int kThreads = 8;
        std::atomic<bool> changing = false, changed = false, stop = false;
        // Per thread: the first line sent after the change, the last one that returned before it.
        std::vector<int> firstAfter(kThreads, -1), lastBefore(kThreads, -1), sent(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; !stop || firstAfter[t] < 0; ++i) {
                    const bool after = changed;
                    appender.Send(1, Entry(ThreadLine(t, i)));
                    if (after && firstAfter[t] < 0) firstAfter[t] = i;
                    if (!changing) lastBefore[t] = i;
                    sent[t] = i + 1;
                    // Paced by the writer itself, so that no line is dropped for a full queue however
                    // little time a busy machine gives the writer thread.
                    if (i % 200 == 199) appender.Flush();
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        changing = true;
        appender.Flush();
        if (c.change == Change::Delete) {
            fs::remove(path);
        } else if (c.change == Change::Move) {
            fs::rename(path, moved);
        } else {
            // The new file takes the old one's place in one step, so that no line the appender
            // writes in between goes into a file about to be replaced.
            WriteFileAtomic(moved, "", 0644);
            ASSERT_EQ(::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE), 0);
        }
        changed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        for (auto& th : threads)
            th.join();
        appender.Flush();
        EXPECT_EQ(appender.DroppedLines(), 0u);

        std::map<std::pair<int, int>, std::string> where; // (thread, line) -> file
        for (const auto& [file, label] : {std::pair{path, "new"}, std::pair{moved, "moved"}})
            for (const auto& line : Lines(file)) {
                std::smatch m;
                const std::string text = Text(line);
                static const std::regex threadLine(R"(1:thread (\d+) line (\d+)x+)");
                ASSERT_TRUE(std::regex_match(text, m, threadLine)) << line;
                auto [it, added] = where.emplace(std::pair{std::stoi(m[1]), std::stoi(m[2])}, label);
                EXPECT_TRUE(added) << "written twice: " << line;
            }
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_GE(firstAfter[t], 0);
            for (int i = firstAfter[t]; i < sent[t]; ++i)
                ASSERT_EQ(where[std::pair(t, i)], "new") << "thread " << t << " line " << i;
            if (c.change == Change::Delete) continue;
            for (int i = 0; i <= lastBefore[t]; ++i)
                ASSERT_EQ(where[std::pair(t, i)], "moved") << "thread " << t << " line " << i;
            for (int i = lastBefore[t] + 1; i < firstAfter[t]; ++i)
                ASSERT_NE(where[std::pair(t, i)], "") << "lost: thread " << t << " line " << i;
        }
        fs::remove(path);
        fs::remove(moved);
    }
}

// A process that crashes or aborts still has every line it sent in its file: the crash signal's
// handler writes what the writer had not taken yet, with its stamps, and the process then ends by
// the signal as it would have.
// An output too slow for its lines (here a pipe nobody reads) fills the queue to its bound; the
// lines past it are dropped and standard error says so at once, then at most once a second, each
// notice counting the lines since the one before.
TEST(Appenders, LinesDroppedAtTheQueueBoundAreNoticedAtMostOnceASecond) {
    if (!RunInOwnFolder()) return;
    const std::string errPath = GetExecutableDir() + "stderr.txt";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string line(1 << 20, 'x');
    const size_t bound = TBatchedLogAppender::MAX_QUEUED_BYTES / line.size();
    unsigned long long dropped = 0;
    {
        TRedirected err(STDERR_FILENO, errPath);
        std::fflush(nullptr);
        const int savedOut = ::dup(STDOUT_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[1]);
        std::string console;
        {
            TConsoleLogAppender appender(3);
            for (size_t i = 0; i < bound + 40; ++i)
                appender.SendText(1, line);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            for (int i = 0; i < 3; ++i)
                appender.SendText(1, line);
            dropped = appender.DroppedLines();
            std::thread reader([&] {
                char buffer[1 << 16];
                for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                    console.append(buffer, static_cast<size_t>(n));
            });
            appender.Flush();
            ::dup2(savedOut, STDOUT_FILENO); // the pipe's last writer gone: the reader ends
            ::close(savedOut);
            reader.join();
        }
        ::close(out[0]);
        EXPECT_EQ(Count(console, "\n"), bound + 43 - dropped);
    }
    EXPECT_GE(dropped, 40u);
    const std::string err = ReadFileBytes(errPath);
    const std::regex notice(R"(console log falls behind: 64 MiB of lines wait; (\d+) lines dropped\n)");
    unsigned long long noticed = 0;
    int notices = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), notice), end; it != end; ++it, ++notices)
        noticed += std::stoull((*it)[1].str());
    EXPECT_EQ(noticed, dropped) << err;
    // The first drop at once, the burst's rest after the second's pause, the last ones at the end.
    EXPECT_GE(notices, 2) << err;
    EXPECT_LE(notices, 3) << err;
    EXPECT_EQ(Count(err, "\n"), static_cast<size_t>(notices)) << err;
}

TEST(TFileLogAppender, ACrashSignalWritesTheQueuedLinesFirst) {
    if (!RunInOwnFolder()) return;
    const struct Case {
        const char* name;
        void (*crash)();
    } cases[] = {
        {"SIGSEGV raised", [] { ::raise(SIGSEGV); }},
        {"a bad pointer", [] { *static_cast<volatile int*>(nullptr) = 1; }},
        {"abort", [] { std::abort(); }},
        {"SIGBUS", [] { ::raise(SIGBUS); }},
    };
    constexpr int kLines = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the fork, started (its writer thread) only by the child's first line.
        TFileLogAppender appender(3, "brenmoorServer");
        const int status = RunInCrashingChild([&] {
            InstallCrashLogFlush();
            for (int i = 0; i < kLines; ++i)
                appender.Send(1, Entry(ThreadLine(0, i)));
            c.crash();
        });
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the process ended as if nothing happened";
        CheckThreadLines(Lines(appender.GetLogFilePath()), 1, kLines);
    }
}

// With JSON lines the crash handler writes the queued entries as JSON objects too: every line parses,
// in order, with its request and its text escaped.
TEST(TFileLogAppender, ACrashSignalWritesQueuedJsonLinesThatParse) {
    if (!RunInOwnFolder()) return;
    constexpr int kLines = 3000;
    const auto request =
        std::make_shared<const TLogRequest>(TLogRequest{"req-7", "auth", "203.0.113.9", "::1"});
    auto text = [](int i) { return "line \"" + std::to_string(i) + "\"\t\\"; };
    TFileLogAppender appender(3, "brenmoorServer");
    appender.SetJsonLines(true);
    RunInCrashingChild([&] {
        InstallCrashLogFlush();
        for (int i = 0; i < kLines; ++i)
            appender.Send(1, std::make_shared<TLogMessage>(text(i), request));
        ::raise(SIGSEGV);
    });
    const auto lines = Lines(appender.GetLogFilePath());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE(lines[i]);
        const auto line = boost::json::parse(lines[i]).as_object();
        EXPECT_EQ(line.at("message").as_string(), text(i));
        EXPECT_EQ(line.at("level").as_int64(), 1);
        EXPECT_EQ(line.at("request_id").as_string(), "req-7");
        EXPECT_EQ(line.at("server").as_string(), "auth");
        EXPECT_EQ(line.at("client").as_string(), "203.0.113.9");
        EXPECT_EQ(line.at("peer").as_string(), "::1");
        EXPECT_TRUE(line.at("time").as_string().ends_with("Z"));
    }
}
