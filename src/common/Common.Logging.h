#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Levels are plain integers, a lower number more important:
// 1 progress and information, 2 errors, 3 service operation calls, 5 detail.
// An appender writes an entry whose level is at most its threshold.

// The request a log entry was made for: its id (the X-Request-Id of its answer) and the server
// module that serves it ("auth", "api", "app"). Shared by every entry of the request.
struct TLogRequest {
    std::string RequestId;
    std::string Server;
    // The client's address by the [Security] TrustedProxies rule, and the connection's peer; empty
    // when not known.
    std::string Client;
    std::string Peer;
};

// What the line that closes a request adds for a log shipper: the request's method and path, the
// status of its answer and how long the answer took.
struct TLogRequestLine {
    std::string Method;
    std::string Path;
    int Status = 0;
    double DurationMs = 0;
};

// The request the calling thread serves now, or null: set for the length of a request's chain on
// the thread that runs it, a worker or an I/O thread alike (TLogRequestScope).
const std::shared_ptr<const TLogRequest>& CurrentLogRequest();

// Makes request the calling thread's current request until the scope ends; the one before comes back.
class TLogRequestScope {
public:
    explicit TLogRequestScope(std::shared_ptr<const TLogRequest> request);
    ~TLogRequestScope();
    TLogRequestScope(const TLogRequestScope&) = delete;
    TLogRequestScope& operator=(const TLogRequestScope&) = delete;

private:
    std::shared_ptr<const TLogRequest> FPrevious;
};

// One log entry.
class ILog {
public:
    virtual ~ILog() = default;
    virtual std::string GetMessage() const = 0;
    // The text, when the entry keeps it as it is: an appender then copies it straight into its
    // output without a copy of its own. Null when GetMessage makes the text.
    virtual const std::string* StoredMessage() const { return nullptr; }
    // The request the entry was made for; an entry that keeps none answers the thread's current one.
    virtual std::shared_ptr<const TLogRequest> Request() const { return CurrentLogRequest(); }
    // For the line that closes a request, what it tells of the request; null for every other line.
    virtual const TLogRequestLine* RequestLine() const { return nullptr; }
};

// One output. Each appender serialises its own output with its own lock; Send may be called from
// any thread at once and must never wait for the UI thread while it holds that lock.
class ILogAppender {
public:
    virtual ~ILogAppender() = default;
    virtual void Send(int logLevel, const std::shared_ptr<ILog>& log) = 0;
    // The same for a plain text made for the calling thread's current request (what a TLogMessage
    // of the text holds). An appender that copies the text into an entry of its own overrides it, so
    // that no entry object is made for it; the default makes one and hands it to Send.
    virtual void SendText(int logLevel, const std::string& text);
    // Several such texts, in this order: what SendText of each does. An appender with a queue links
    // them in at once, so that lines made together cost its queue one update; the default sends each.
    virtual void SendTexts(int logLevel, std::span<const std::string_view> texts);
    // An entry the caller keeps, not shared: what Send of a copy does. An appender that copies what
    // it needs at once overrides it, so that no shared entry is made; the default makes one.
    virtual void SendEntry(int logLevel, const ILog& entry);
    // Whether Send writes entries of this level, so that a caller can skip making texts nobody
    // writes. An appender that cannot tell answers true.
    virtual bool WouldWrite(int /*logLevel*/) const { return true; }
    // How many lines this appender could not write, over its life.
    virtual unsigned long long DroppedLines() const { return 0; }
    // Returns once every entry sent before the call is in the output. An appender that writes in
    // Send itself has nothing to do.
    virtual void Flush() {}
};

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void Log(int logLevel, const std::string& msg) = 0;
    virtual void Log(int logLevel, const std::shared_ptr<ILog>& log) = 0;
    // Several plain texts in this order, and an entry the caller keeps (ILogAppender's SendTexts
    // and SendEntry).
    virtual void LogTexts(int logLevel, std::span<const std::string_view> texts) = 0;
    virtual void LogEntry(int logLevel, const ILog& entry) = 0;
    virtual void AddAppender(std::shared_ptr<ILogAppender> logAppender) = 0;
    virtual std::vector<std::shared_ptr<ILogAppender>> Appenders() const = 0;
    // Whether any appender writes entries of this level; a logger that cannot tell answers true.
    virtual bool WouldWrite(int /*logLevel*/) const { return true; }
    // How many lines its appenders could not write, summed over them.
    virtual unsigned long long DroppedLines() const { return 0; }
    // Flushes every appender (see ILogAppender::Flush).
    virtual void Flush() {}
};

// A text, and the request that was current on the thread that made it.
class TLogMessage : public ILog {
public:
    explicit TLogMessage(std::string msg) : FMsg(std::move(msg)), FRequest(CurrentLogRequest()) {}
    // A text for the given request (null: none), with what it tells of the request when it closes it.
    TLogMessage(std::string msg, std::shared_ptr<const TLogRequest> request,
                std::optional<TLogRequestLine> line = std::nullopt)
        : FMsg(std::move(msg)), FRequest(std::move(request)), FLine(std::move(line)) {}
    std::string GetMessage() const override { return FMsg; }
    const std::string* StoredMessage() const override { return &FMsg; }
    std::shared_ptr<const TLogRequest> Request() const override { return FRequest; }
    const TLogRequestLine* RequestLine() const override { return FLine ? &*FLine : nullptr; }

private:
    std::string FMsg;
    std::shared_ptr<const TLogRequest> FRequest;
    std::optional<TLogRequestLine> FLine;
};

// Hands every entry to its appenders in list order, on the calling thread; filters nothing itself.
// A plain text goes to each appender's SendText, so an appender below its level costs no entry.
// The list is filled during start-up and only read afterwards, so the logger takes no lock.
class TLogger : public ILogger {
public:
    TLogger() = default;
    // A logger whose list starts as a copy of logger's list at this moment (empty without logger).
    explicit TLogger(const std::shared_ptr<ILogger>& logger);

    void Log(int logLevel, const std::string& msg) override;
    void Log(int logLevel, const std::shared_ptr<ILog>& log) override;
    void LogTexts(int logLevel, std::span<const std::string_view> texts) override;
    void LogEntry(int logLevel, const ILog& entry) override;
    void AddAppender(std::shared_ptr<ILogAppender> logAppender) override;
    std::vector<std::shared_ptr<ILogAppender>> Appenders() const override;
    bool WouldWrite(int logLevel) const override;
    unsigned long long DroppedLines() const override;
    void Flush() override;

private:
    std::vector<std::shared_ptr<ILogAppender>> FAppenders;
};

// The process-wide logger, the same instance on every call; it starts with no appenders.
ILogger& Logger();
std::shared_ptr<ILogger> LoggerRef();

// The line an appender writes for an entry: "[yyyy-mm-dd HH:nn:ss.zzz][level] text" in local time,
// or the empty line for an empty text.
std::string FormatLogLine(int logLevel, const std::string& text);
// The same line for an entry written at the given moment.
std::string FormatLogLine(int logLevel, const std::string& text, std::chrono::system_clock::time_point when);

// The time stamps of one output's lines. The text of a stamp is made again only when the
// millisecond has changed, the date and time of day only when the second has. A stamp is never
// earlier than the one before it: a clock set back repeats the latest stamp until it catches up.
// Not safe for concurrent use: an appender calls it under its lock.
class TLogClock {
public:
    // "[yyyy-mm-dd HH:nn:ss.zzz]" in local time for the moment, or for the latest earlier stamp.
    std::string_view Stamp(std::chrono::system_clock::time_point when);

private:
    long long FMillis = 0;
    long long FSeconds = 0;
    bool FStarted = false;
    size_t FLength = 0;
    char FText[48] = {};
};

// Appends the line of an entry, without a line end, to out: the stamp, "[level] " and the text, or
// nothing for an empty text.
void AppendLogLine(std::string& out, std::string_view stamp, int logLevel, std::string_view text);
