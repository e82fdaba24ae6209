#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "program/Log.BatchedAppender.h"

// The file appender: writes the entries at or below its threshold to this run's numbered log file in
// the "logs" folder of the state folder (beside the executable unless one is set), each line ended
// by CR LF; or to a fixed path (the access log). A file it creates gets mode 0640 (less the umask):
// the service's group may read the logs, no one else. Send queues the line and the appender's writer puts it
// in the file within about a millisecond (see TBatchedLogAppender). The file stays open while its path still
// names it: inotify on the logs folder reports a name deleted, moved or created there, and only then does the
// writer look the path up, so following costs no system call per line (one non-blocking read of the watch per
// write). A log file deleted or moved while the program runs (as logrotate does) is created anew, or the new
// file at the path opened, by the first write after the change. Without the watch (the folder itself gone)
// the path is looked up on every write until the folder is back.
//
// The first line that passes the threshold opens (creates) the file; when it cannot, Send raises
// EInOutError, so that a program that cannot start its log says so at start. Once the file has been
// open, a line that cannot be written never fails its Send: it is counted as dropped, and standard
// error says "log file <path> cannot be written: <reason>; <N> lines dropped" at most once a second,
// and "log file <path> writable again after <N> dropped lines" once writing works again.
class TFileLogAppender : public TBatchedLogAppender {
public:
    // Creates the logs folder if needed, takes [Settings] LogFileNum from the settings file as this
    // run's number and writes it back advanced by one before returning. At the largest number the
    // setting stays there: later runs then append to that run's file instead of wrapping round.
    // Raises "Unable to write to " + the settings file's path when the number cannot be advanced.
    // Then removes the files of earlier runs past [Settings] LogKeepFiles (Log.FileRetention).
    TFileLogAppender(int logLevel, const std::string& baseName);
    // A file of that path, the same from run to run (its folder is made if needed); the settings
    // file is not touched.
    struct TFixedPath {
        std::string Path;
    };
    TFileLogAppender(int logLevel, const TFixedPath& path, std::string lineEnd = "\r\n");
    ~TFileLogAppender() override;

    // Opens (creates) the file now rather than at the first line; raises EInOutError when it cannot.
    void Open();

    void Send(int logLevel, const std::shared_ptr<ILog>& entry) override;
    void SendText(int logLevel, const std::string& text) override;
    void SendTexts(int logLevel, std::span<const std::string_view> texts) override;
    void SendEntry(int logLevel, const ILog& entry) override;

    // FLogDirectory + FFilename + ".log", or the fixed path.
    std::string GetLogFilePath() const { return FLogFilePath; }

    // Lets go of the open file: the next write opens the path anew, whatever it names then (SIGHUP,
    // after a log rotation). Safe from any thread.
    void Reopen() { FReopen.store(true, std::memory_order_release); }

private:
    // Watches the file's folder and hands the queue the file as its output (both constructors).
    void UseTheFile();
    // The output's three calls (TLogOutput): a batch into the file, half a line cut off its end.
    size_t WriteToFile(const TLogBatch& batch);
    bool CutFileEnd(size_t bytes);
    void WatchFolder();
    // Whether the watch reported a change to the file's name since the last look (or cannot tell).
    bool MayHaveMoved();
    // Opens the file for the first time; raises when it cannot.
    void OpenFirst();
    // Makes FFd the file the path names now, opening (creating) it when needed; false with the
    // reason when it cannot.
    bool FollowPath(std::string& reason);
    bool OpenLogFile(std::string& reason);
    void CloseLogFile();
    // Counts and reports what a write did.
    void NoteOutcome(size_t dropped, const std::string& reason);

    std::string FFilename;     // the base name followed by this run's number
    std::string FLogDirectory; // ends with "/"
    std::string FLogFilePath;  // GetLogFilePath(), fixed for the appender's life
    std::mutex FFirstOpenLock;
    std::atomic<bool> FOpened{false};
    std::atomic<bool> FReopen{false};
    // The open file and the failure reports belong to the thread writing a batch.
    int FFd = -1;
    std::atomic<int> FSignalFd{-1}; // FFd, for a crash signal's handler
    int FWatchFd = -1;              // inotify, watching the logs folder
    bool FWatching = false;
    unsigned long long FDevice = 0;
    unsigned long long FInode = 0;
    unsigned long long FOutageDropped = 0; // lines dropped since writing last worked
    bool FReported = false;
    std::chrono::steady_clock::time_point FLastReport{};
};

// The console appender: writes the same lines to standard output, each ended by LF, by the same
// queue and writer. A console that cannot be written to (closed, or a pipe whose reader has gone) loses
// the lines, counted as dropped; Send does not fail. A pipe whose reader is slow holds the writer,
// never the senders: lines wait in the queue, and past its bound are dropped and counted.
class TConsoleLogAppender : public TBatchedLogAppender {
public:
    explicit TConsoleLogAppender(int logLevel);
    ~TConsoleLogAppender() override;

private:
    size_t WriteToConsole(const TLogBatch& batch);
};

class TIniEntries;

// The run's file appender as the settings ask for it: threshold [Settings] FileLogLevel, base name
// "brenmoorServer", lines in the form [Settings] LogFormat names. The window and the headless start
// both make theirs here.
std::shared_ptr<TFileLogAppender> MakeSettingsFileLogAppender(const TIniEntries& ini);

// The access log of [Settings] AccessLog (a relative path in the logs folder), lines as they are
// sent, each ended by LF, opened at once (raising when it cannot be); nullptr when the setting is
// empty.
std::shared_ptr<TFileLogAppender> MakeAccessLogAppender(const TIniEntries& ini);
