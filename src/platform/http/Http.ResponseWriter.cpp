#include "platform/http/Http.ResponseWriter.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/http/Http.Date.h"
#include "platform/http/Http.Status.h"
#include "platform/os/Os.Text.h"

namespace {

// Response bytes collected before they go to the sink; one small answer is written in one go, a
// large one in pieces of about this size.
constexpr size_t OUTPUT_FLUSH_SIZE = 64 * 1024;
// A body piece of at least this size goes out together with what is collected before it, without
// being copied behind it (a cached document, a file read whole).
constexpr size_t GATHERED_BODY_SIZE = 2048;

// The room a caller's buffer keeps between answers: a head with a small body.
constexpr size_t KEPT_BUFFER_SIZE = 8 * 1024;

// What the head holds besides the step's fields: status line, framing, Connection and Date.
constexpr size_t HEAD_ROOM = 128;

// Fields the writer sets itself (Content-Length too when the status carries no body and is no
// 304): a step's own are left out.
bool LeftToFraming(std::string_view name, bool dropLength) {
    switch (name.size()) {
    case 4:
        return SameText(name, "Date");
    case 10:
        return SameText(name, "Connection");
    case 14:
        return dropLength && SameText(name, "Content-Length");
    case 17:
        return SameText(name, "Transfer-Encoding");
    default:
        return false;
    }
}

// AppendClean for text already appended: the bytes of out from start on.
void CleanFrom(std::string& out, size_t start) {
    // Two scans for one byte each: find_first_of would search its set once for every character.
    char* text = out.data() + start;
    const size_t size = out.size() - start;
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a byte range, not a C string
    if (!std::memchr(text, '\r', size) && !std::memchr(text, '\n', size)) return;
    for (size_t i = 0; i < size; ++i)
        if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
}

void AppendHex(std::string& out, uint64_t value) {
    // A 64-bit value has at most 16 hex digits, so it fits with its terminator; 255 gives "ff".
    char text[20];
    int length = std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    out.append(text, static_cast<size_t>(length));
}

// Header text from a step goes out without CR or LF, so no value can start a header of its own.
void AppendClean(std::string& out, std::string_view text) {
    // Two scans for one byte each: find_first_of would search its set once for every character.
    if (!text.empty() && !std::memchr(text.data(), '\r', text.size()) &&
        !std::memchr(text.data(), '\n', text.size())) {
        out.append(text);
        return;
    }
    for (char c : text)
        out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

} // namespace

THttpResponseWriter::THttpResponseWriter(IHttpByteSink& out, unsigned version, bool keepAlive,
                                         const std::atomic<bool>& stopping, std::string* buffer)
    : FOut(out), FVersion(version), FKeepAlive(keepAlive), FStopping(stopping),
      FPending(buffer ? *buffer : FOwnPending) {}

THttpResponseWriter::~THttpResponseWriter() {
    // A caller's buffer keeps the room of a usual answer, not that of the largest one it took.
    if (FPending.capacity() > KEPT_BUFFER_SIZE)
        std::string().swap(FPending);
    else
        FPending.clear();
}

void THttpResponseWriter::SendHeaders(const THttpHead& head) {
    int code = head.StatusCode;
    bool bodyless = !StatusCarriesBody(code);
    int64_t length = head.ContentLength;
    const std::string* connection = head.Headers.Find("Connection");
    if ((connection && *connection == "close") || FStopping) FKeepAlive = false;
    if (head.HeadRequest || bodyless)
        FFraming = TFraming::None;
    else if (length >= 0)
        FFraming = TFraming::Fixed, FRemaining = static_cast<uint64_t>(length);
    else if (FVersion >= 11)
        FFraming = TFraming::Chunked;
    else
        FFraming = TFraming::UntilClose, FKeepAlive = false;

    // One piece for the head and, for a small body of known length, the body that follows it.
    size_t size = HEAD_ROOM + head.StatusReason.size();
    for (const auto& [name, value] : head.Headers.Fields())
        size += name.size() + value.size() + 4;
    // A body piece of GATHERED_BODY_SIZE or more goes out beside the head, not behind it.
    if (FFraming == TFraming::Fixed && FRemaining < GATHERED_BODY_SIZE)
        size += static_cast<size_t>(FRemaining);
    FPending.reserve(size);
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
    FPending.append("HTTP/1.1 ").append(digits, end).append(" ");
    AppendClean(FPending, head.StatusReason);
    FPending += "\r\n";
    for (const auto& [name, value] : head.Headers.Fields()) {
        if (LeftToFraming(name, code != 304 && bodyless)) continue;
        const size_t start = FPending.size();
        FPending.append(name).append(": ").append(value);
        CleanFrom(FPending, start);
        FPending += "\r\n";
    }
    if (FFraming == TFraming::Chunked) FPending += "Transfer-Encoding: chunked\r\n";
    if (!FKeepAlive)
        FPending += "Connection: close\r\n";
    else if (FVersion < 11)
        FPending += "Connection: keep-alive\r\n";
    FPending.append("Date: ").append(CachedHttpDate(std::time(nullptr))).append("\r\n\r\n");
}

void THttpResponseWriter::SendBody(std::string_view data) {
    switch (FFraming) {
    case TFraming::None:
        return;
    case TFraming::Chunked:
        if (data.empty()) return;
        AppendHex(FPending, data.size());
        FPending += "\r\n";
        FPending += data;
        FPending += "\r\n";
        break;
    case TFraming::Fixed:
        if (data.size() > FRemaining) {
            // More bytes than announced cannot go on this connection; the rest is dropped.
            data = data.substr(0, static_cast<size_t>(FRemaining));
            FKeepAlive = false;
        }
        FRemaining -= data.size();
        if (data.size() >= GATHERED_BODY_SIZE) return SendPendingWith(data);
        FPending += data;
        break;
    case TFraming::UntilClose:
        if (data.size() >= GATHERED_BODY_SIZE) return SendPendingWith(data);
        FPending += data;
        break;
    }
    if (FPending.size() >= OUTPUT_FLUSH_SIZE) Flush();
}

void THttpResponseWriter::SendFile(int fd, uint64_t offset, uint64_t length, const THttpKeep& keep) {
    if (FFraming == TFraming::None || length == 0) return;
    if (FFraming == TFraming::Fixed) {
        if (length > FRemaining) length = FRemaining, FKeepAlive = false;
        FRemaining -= length;
    }
    if (FFraming == TFraming::Chunked) {
        AppendHex(FPending, length);
        FPending += "\r\n";
    }
    Flush();
    FOut.WriteFile(fd, offset, length, keep);
    if (FFraming == TFraming::Chunked) FPending += "\r\n";
}

void THttpResponseWriter::Finish() {
    if (FFraming == TFraming::Chunked) FPending += "0\r\n\r\n";
    // A body shorter than announced leaves the client waiting for bytes: only closing ends it.
    if (FFraming == TFraming::Fixed && FRemaining > 0) FKeepAlive = false;
    Flush();
    FFinished = true;
}

void THttpResponseWriter::SendPendingWith(std::string_view data) {
    FOut.WriteGathered(FPending, data);
    FPending.clear();
}

void THttpResponseWriter::Flush() {
    if (FPending.empty()) return;
    // The buffer keeps its room for what follows.
    try {
        FOut.WriteBytes(FPending);
    } catch (...) {
        FPending.clear();
        throw;
    }
    FPending.clear();
}

std::string SimpleAnswer(int status, bool keepAlive, std::string_view contentType, std::string_view body,
                         bool head) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + StandardReason(status) + "\r\n";
    if (!contentType.empty()) out.append("Content-Type: ").append(contentType).append("\r\n");
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!keepAlive) out += "Connection: close\r\n";
    out += "Date: " + CachedHttpDate(std::time(nullptr)) + "\r\n\r\n";
    if (!head) out += body;
    return out;
}
