#include "app/Log.Appenders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/Common.Ini.h"
#include "platform/os/Exception.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"

TFileLogAppender::TFileLogAppender(int ALogLevel, const std::string& AFilename) : FLogLevel(ALogLevel) {
    const std::string logDirectory = GetExecutableDir() + "logs/";
    // A folder that cannot be created shows later, as failures to write the lines.
    CreateDir(logDirectory);

    TIniFile ini(GetIniFileName());
    const int number = ini.ReadInteger("Settings", "LogFileNum", 0);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.4d", number);
    FFilename = AFilename + digits;
    ini.WriteInteger("Settings", "LogFileNum", number == INT_MAX ? number : number + 1);
    FLogDirectory = logDirectory;
}

std::string TFileLogAppender::GetLogFilePath() const {
    return FLogDirectory + FFilename + ".log";
}

void TFileLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& Log) {
    if (FLogLevel < logLevel) return;
    std::string failure;
    {
        std::lock_guard lock(FCriticalSection);
        const std::string path = GetLogFilePath();
        const std::string line = FormatLogLine(logLevel, Log->GetMessage()) + "\r\n";
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            failure = "Cannot open log file \"" + path + "\". " + std::strerror(errno);
        } else {
            if (int error = WriteAll(fd, line); error != 0)
                failure = "Cannot write log file \"" + path + "\". " + std::strerror(error);
            if (::close(fd) != 0 && failure.empty())
                failure = "Cannot write log file \"" + path + "\". " + std::strerror(errno);
        }
    }
    if (!failure.empty()) throw EInOutError(failure);
}

TConsoleLogAppender::TConsoleLogAppender(int ALogLevel) : FLogLevel(ALogLevel) {}

void TConsoleLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& Log) {
    if (FLogLevel < logLevel) return;
    std::lock_guard lock(FCriticalSection);
    const std::string line = FormatLogLine(logLevel, Log->GetMessage()) + "\n";
    WriteAll(STDOUT_FILENO, line);
}
