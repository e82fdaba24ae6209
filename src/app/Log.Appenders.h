#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/Common.Logging.h"

// The file appender: writes the entries at or below its threshold to this run's numbered log file in
// the "logs" folder beside the executable. Every line is written with CR LF by opening the file for
// appending and closing it again, so each line is on disk when Send returns and a log file deleted
// while the program runs is created anew by the next line.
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

    // FLogDirectory + FFilename + ".log".
    std::string GetLogFilePath() const;

private:
    int FLogLevel;
    std::string FFilename;     // the base name followed by this run's number
    std::string FLogDirectory; // ends with "/"
    std::mutex FCriticalSection;
};

// The console appender: writes the same lines to standard output, one at a time under its own lock.
// A console that cannot be written to (closed, a full pipe) loses the line; Send does not fail.
class TConsoleLogAppender : public ILogAppender {
public:
    explicit TConsoleLogAppender(int ALogLevel);

    void Send(int logLevel, const std::shared_ptr<ILog>& Log) override;

private:
    int FLogLevel;
    std::mutex FCriticalSection;
};
