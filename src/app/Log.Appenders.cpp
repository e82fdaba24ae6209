#include "app/Log.Appenders.h"

#include <fcntl.h>
#include <sys/stat.h>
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

TFileLogAppender::~TFileLogAppender() {
    CloseLogFile();
}

void TFileLogAppender::CloseLogFile() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

int TFileLogAppender::OpenLogFile(const std::string& path, std::string& failure) {
    struct stat named {};
    // The open file is used while the path still names it; deleted, moved or replaced, it is
    // closed and the path opened (created) anew.
    if (FFd >= 0 && (::stat(path.c_str(), &named) != 0 || named.st_dev != FDevice || named.st_ino != FInode))
        CloseLogFile();
    if (FFd >= 0) return FFd;
    FFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat opened {};
    if (FFd < 0 || ::fstat(FFd, &opened) != 0) {
        failure = "Cannot open log file \"" + path + "\". " + std::strerror(errno);
        CloseLogFile();
        return -1;
    }
    FDevice = opened.st_dev;
    FInode = opened.st_ino;
    return FFd;
}

void TFileLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& Log) {
    if (FLogLevel < logLevel) return;
    std::string failure;
    {
        std::lock_guard lock(FCriticalSection);
        const std::string path = GetLogFilePath();
        const std::string line = FormatLogLine(logLevel, Log->GetMessage()) + "\r\n";
        if (int fd = OpenLogFile(path, failure); fd >= 0) {
            if (int error = WriteAll(fd, line); error != 0) {
                failure = "Cannot write log file \"" + path + "\". " + std::strerror(error);
                CloseLogFile();
            }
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
