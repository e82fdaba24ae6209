#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/Common.Logging.h"

// The file appender: writes the entries at or below its threshold to this run's numbered log file in
// the "logs" folder beside the executable. Every line is written with CR LF straight to the file,
// nothing is buffered, so each line is in the file when Send returns. The file stays open between
// lines while its path still names it; a log file deleted or moved while the program runs is
// created anew by the next line.
class TFileLogAppender : public ILogAppender {
public:
    // Creates the logs folder if needed, takes [Settings] LogFileNum from the settings file as this
    // run's number and writes it back advanced by one before returning. At the largest number the
    // setting stays there: later runs then append to that run's file instead of wrapping round.
    // Raises "Unable to write to " + the settings file's path when the number cannot be advanced.
    TFileLogAppender(int ALogLevel, const std::string& AFilename);

    // Raises EInOutError when the file cannot be opened or written, after closing it and releasing
    // the lock.
    void Send(int logLevel, const std::shared_ptr<ILog>& Log) override;
    bool WouldWrite(int logLevel) const override { return logLevel <= FLogLevel; }

    ~TFileLogAppender() override;

    // FLogDirectory + FFilename + ".log".
    std::string GetLogFilePath() const;

private:
    // The descriptor of the log file, (re)opened when the path no longer names the open file.
    // named: what the path names now, null when nothing.
    int OpenLogFile(const std::string& path, const struct stat* named, std::string& failure);
    void CloseLogFile();

    int FLogLevel;
    std::string FFilename;     // the base name followed by this run's number
    std::string FLogDirectory; // ends with "/"
    std::string FLogFilePath;  // GetLogFilePath(), fixed for the appender's life
    std::mutex FCriticalSection;
    int FFd = -1;
    unsigned long long FDevice = 0;
    unsigned long long FInode = 0;
};

// The console appender: writes the same lines to standard output, one at a time under its own lock.
// A console that cannot be written to (closed, or a pipe whose reader has gone) loses the line; Send
// does not fail. A pipe whose reader is slow holds Send until it reads again, as for any console.
class TConsoleLogAppender : public ILogAppender {
public:
    explicit TConsoleLogAppender(int ALogLevel);

    void Send(int logLevel, const std::shared_ptr<ILog>& Log) override;
    bool WouldWrite(int logLevel) const override { return logLevel <= FLogLevel; }

private:
    int FLogLevel;
    std::mutex FCriticalSection;
};
