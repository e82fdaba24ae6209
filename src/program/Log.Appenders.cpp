#include "program/Log.Appenders.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/Common.IniEntries.h"
#include "common/Common.StateFolder.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "program/Log.FileRetention.h"

namespace {

constexpr auto REPORT_INTERVAL = std::chrono::seconds(1);

void ReportOnStandardError(const std::string& message) {
    const std::string line = message + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

TFileLogAppender::TFileLogAppender(int logLevel, const std::string& baseName)
    : TBatchedLogAppender(logLevel, "\r\n") {
    const std::string logDirectory = StateFolder() + "logs/";
    // A folder that cannot be created shows later, as failures to write the lines.
    CreateDir(logDirectory);

    TIniFile ini(GetIniFileName());
    const int number = ini.ReadInteger("Settings", "LogFileNum", 0);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.4d", number);
    FFilename = baseName + digits;
    ini.WriteInteger("Settings", "LogFileNum", number == INT_MAX ? number : number + 1);
    RemoveOldLogFiles(logDirectory, baseName, number, ini.ReadInteger("Settings", "LogKeepFiles", 0));
    FLogDirectory = logDirectory;
    FLogFilePath = FLogDirectory + FFilename + ".log";
    UseTheFile();
}

TFileLogAppender::TFileLogAppender(int logLevel, const TFixedPath& path, std::string lineEnd)
    : TBatchedLogAppender(logLevel, std::move(lineEnd)) {
    FLogFilePath = path.Path;
    FLogDirectory = ExtractFilePath(path.Path);
    FFilename = ExtractFileName(path.Path);
    CreateDir(FLogDirectory);
    UseTheFile();
}

void TFileLogAppender::UseTheFile() {
    FWatchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    WatchFolder();
    SetOutput({.Write = [this](const TLogBatch& batch) { return WriteToFile(batch); },
               .CutUnfinishedLine = [this](size_t bytes) { return CutFileEnd(bytes); },
               .SignalFd = [this] { return FSignalFd.load(); },
               .Name = "log file " + FLogFilePath});
}

void TFileLogAppender::Open() {
    OpenFirst();
}

TFileLogAppender::~TFileLogAppender() {
    StopWriter();
    CloseLogFile();
    if (FWatchFd >= 0) ::close(FWatchFd);
}

void TFileLogAppender::CloseLogFile() {
    FSignalFd.store(-1);
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

void TFileLogAppender::WatchFolder() {
    constexpr uint32_t EVENTS =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    FWatching = FWatchFd >= 0 && ::inotify_add_watch(FWatchFd, FLogDirectory.c_str(), EVENTS) >= 0;
}

bool TFileLogAppender::MayHaveMoved() {
    if (!FWatching) {
        // The folder went away (or inotify is not there): looked up on every write, and watched
        // again as soon as it is back.
        WatchFolder();
        return true;
    }
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    for (;;) {
        const ssize_t got = ::read(FWatchFd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return named;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) FWatching = false;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW) ||
                (event->len > 0 && FLogFilePath.ends_with("/" + std::string(event->name))))
                named = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool TFileLogAppender::OpenLogFile(std::string& reason) {
    FFd = ::open(FLogFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    struct stat opened {};
    if (FFd < 0 || ::fstat(FFd, &opened) != 0) {
        reason = ErrorText(errno);
        CloseLogFile();
        return false;
    }
    FDevice = opened.st_dev;
    FInode = opened.st_ino;
    FSignalFd.store(FFd);
    return true;
}

bool TFileLogAppender::FollowPath(std::string& reason) {
    // The open file is used while the path still names it; deleted, moved or replaced, it is
    // closed and the path opened (created) anew. The path is looked up only when the folder's
    // watch reported a change to that name (or cannot watch).
    const bool reopen = FReopen.exchange(false, std::memory_order_acq_rel);
    bool moved = false;
    if (FFd >= 0 && !reopen && MayHaveMoved()) {
        struct stat named {};
        moved =
            ::stat(FLogFilePath.c_str(), &named) != 0 || named.st_dev != FDevice || named.st_ino != FInode;
    }
    if (FFd >= 0 && (reopen || moved)) {
        CloseLogFile();
        ForgetUnfinishedLine();
    }
    return FFd >= 0 || OpenLogFile(reason);
}

void TFileLogAppender::OpenFirst() {
    std::lock_guard lock(FFirstOpenLock);
    if (FOpened.load(std::memory_order_relaxed)) return;
    std::string reason;
    if (!OpenLogFile(reason)) throw EInOutError("Cannot open log file \"" + FLogFilePath + "\". " + reason);
    FOpened.store(true, std::memory_order_release);
}

void TFileLogAppender::Send(int logLevel, const std::shared_ptr<ILog>& entry) {
    if (FLogLevel < logLevel) return;
    if (!FOpened.load(std::memory_order_acquire)) OpenFirst();
    TBatchedLogAppender::Send(logLevel, entry);
}

void TFileLogAppender::SendText(int logLevel, const std::string& text) {
    if (FLogLevel < logLevel) return;
    if (!FOpened.load(std::memory_order_acquire)) OpenFirst();
    TBatchedLogAppender::SendText(logLevel, text);
}

void TFileLogAppender::SendTexts(int logLevel, std::span<const std::string_view> texts) {
    if (FLogLevel < logLevel) return;
    if (!FOpened.load(std::memory_order_acquire)) OpenFirst();
    TBatchedLogAppender::SendTexts(logLevel, texts);
}

void TFileLogAppender::SendEntry(int logLevel, const ILog& entry) {
    if (FLogLevel < logLevel) return;
    if (!FOpened.load(std::memory_order_acquire)) OpenFirst();
    TBatchedLogAppender::SendEntry(logLevel, entry);
}

size_t TFileLogAppender::WriteToFile(const TLogBatch& batch) {
    std::string reason;
    size_t written = 0;
    if (FollowPath(reason))
        if (int error = WriteLines(FFd, batch, written); error != 0) reason = ErrorText(error);
    const size_t dropped = batch.LineCount() - batch.LinesWithin(written);
    NoteOutcome(dropped, reason);
    return dropped;
}

bool TFileLogAppender::CutFileEnd(size_t bytes) {
    struct stat now {};
    if (::fstat(FFd, &now) != 0 || now.st_size < static_cast<off_t>(bytes)) return false;
    return ::ftruncate(FFd, now.st_size - static_cast<off_t>(bytes)) == 0;
}

void TFileLogAppender::NoteOutcome(size_t dropped, const std::string& reason) {
    if (dropped == 0) {
        if (FOutageDropped > 0)
            ReportOnStandardError("log file " + FLogFilePath + " writable again after " +
                                  std::to_string(FOutageDropped) + " dropped lines");
        FOutageDropped = 0;
        return;
    }
    FOutageDropped += dropped;
    const auto now = std::chrono::steady_clock::now();
    if (FReported && now - FLastReport < REPORT_INTERVAL) return;
    FReported = true;
    FLastReport = now;
    ReportOnStandardError("log file " + FLogFilePath + " cannot be written: " + reason + "; " +
                          std::to_string(FOutageDropped) + " lines dropped");
}

TConsoleLogAppender::TConsoleLogAppender(int logLevel) : TBatchedLogAppender(logLevel, "\n") {
    SetOutput({.Write = [this](const TLogBatch& batch) { return WriteToConsole(batch); },
               .CutUnfinishedLine = {},
               .SignalFd = [] { return STDOUT_FILENO; },
               .Name = "console log"});
}

TConsoleLogAppender::~TConsoleLogAppender() {
    StopWriter();
}

size_t TConsoleLogAppender::WriteToConsole(const TLogBatch& batch) {
    size_t written = 0;
    WriteLines(STDOUT_FILENO, batch, written);
    return batch.LineCount() - batch.LinesWithin(written);
}

std::shared_ptr<TFileLogAppender> MakeSettingsFileLogAppender(const TIniEntries& ini) {
    auto appender = std::make_shared<TFileLogAppender>(ini.fileLogLevel(), "brenmoorServer");
    appender->SetJsonLines(ini.logFormatJson());
    return appender;
}

std::shared_ptr<TFileLogAppender> MakeAccessLogAppender(const TIniEntries& ini) {
    const std::string& name = ini.accessLog();
    if (name.empty()) return nullptr;
    const std::string path = name.front() == '/' ? name : StateFolder() + "logs/" + name;
    // Every line it is sent, whatever its level.
    auto appender = std::make_shared<TFileLogAppender>(INT_MAX, TFileLogAppender::TFixedPath{path}, "\n");
    appender->SetPlainLines(true);
    appender->Open();
    return appender;
}
