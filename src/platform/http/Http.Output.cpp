#include "platform/http/Http.Output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Sends from the file until all of it is out or the stream is full, advancing offset and length;
// progressed tells whether any byte went. Empty, or the error: ENODATA when the file ended early.
error_code SendFileUntilFull(THttpStream& stream, int fd, uint64_t& offset, uint64_t& length,
                             bool& progressed) {
    error_code ec;
    const size_t sent = stream.SendFileSome(fd, offset, length, ec);
    offset += sent;
    length -= sent;
    progressed = progressed || sent > 0;
    if (ec == asio::error::would_block) return {};
    return ec;
}

std::string GoneText(const error_code& ec) {
    return ec.value() == ENODATA && ec.category() == boost::system::system_category()
               ? std::string("The file body ended early")
               : "The client has gone away: " + ec.message();
}

} // namespace

THttpOutput::THttpOutput(THttpStream& stream, std::chrono::milliseconds sendTimeout, THooks hooks)
    : FStream(stream), FSendTimer(stream.Executor()), FSendTimeout(sendTimeout), FHooks(std::move(hooks)) {}

THttpOutput::~THttpOutput() {
    DropQueued();
}

bool THttpOutput::ShutdownSend() {
    std::lock_guard guard(FSocketLock);
    if (FSocketClosed) return false;
    FStream.ShutdownSend();
    return true;
}

void THttpOutput::Close() {
    FSendTimer.cancel();
    std::lock_guard guard(FSocketLock);
    if (FSocketClosed) return;
    FSocketClosed = true;
    FStream.Close();
}

void THttpOutput::WriteQueued(TDone done) {
    if (FQueued.empty()) {
        FWaitingForClient = false;
        return done({});
    }
    FWaitingForClient = true;
    FHooks.Waiting();
    auto next = [this, owner = FHooks.KeepAlive(), done = std::move(done)](error_code ec) {
        FSendTimer.cancel();
        FWaitingForClient = false;
        if (ec) {
            DropQueued();
            return done(ec);
        }
        if (FQueued.front().Fd >= 0 && !FQueued.front().Keep) ::close(FQueued.front().Fd);
        FQueued.pop_front();
        WriteQueued(done);
    };
    ArmSendTimer();
    TQueued& item = FQueued.front();
    if (item.Fd >= 0) return SendFileOnIo(item.Fd, item.Offset, item.Length, next);
    FStream.AsyncWrite(item.Bytes, {}, next);
}

void THttpOutput::DropQueued() {
    for (auto& item : FQueued)
        if (item.Fd >= 0 && !item.Keep) ::close(item.Fd);
    FQueued.clear();
}

size_t THttpOutput::SendNow(std::string_view head, std::string_view body) {
    std::lock_guard guard(FSocketLock);
    if (FSocketClosed) throw EHttpClientGone("The client has gone away");
    error_code ec;
    const size_t done = FStream.SendSome(head, body, ec);
    if (ec && ec != asio::error::would_block) throw EHttpClientGone(GoneText(ec));
    return done;
}

void THttpOutput::SendFileNow(int fd, uint64_t& offset, uint64_t& length) {
    std::lock_guard guard(FSocketLock);
    if (FSocketClosed) throw EHttpClientGone("The client has gone away");
    bool progressed = false;
    if (error_code failure = SendFileUntilFull(FStream, fd, offset, length, progressed))
        throw EHttpClientGone(GoneText(failure));
}

void THttpOutput::WriteBytes(std::string_view data) {
    WriteGathered(data, {});
}

void THttpOutput::WriteGathered(std::string_view head, std::string_view body) {
    if (head.empty() && body.empty()) return;
    // Drops what went out from the front of head and then body.
    auto sent = [&head, &body](size_t count) {
        const size_t fromHead = std::min(count, head.size());
        head.remove_prefix(fromHead);
        body.remove_prefix(count - fromHead);
    };
    if (FInline) {
        // The I/O thread never waits for the client: what the socket does not take now is kept.
        if (FQueued.empty()) sent(SendNow(head, body));
        if (head.empty() && body.empty()) return;
        if (FQueued.empty() || FQueued.back().Fd >= 0) FQueued.emplace_back();
        FQueued.back().Bytes.append(head).append(body);
        return;
    }
    // A worker sends straight to the socket while it takes the bytes; the rest goes through the I/O
    // thread, which waits for the client under the send timeout.
    sent(SendNow(head, body));
    if (head.empty() && body.empty()) return;
    WaitForIo([this, head, body](TDone finished) { FStream.AsyncWrite(head, body, std::move(finished)); });
}

void THttpOutput::WriteFile(int fd, uint64_t offset, uint64_t length, const THttpKeep& keep) {
    if (!FInline) {
        return WaitForIo(
            [this, fd, offset, length](TDone done) { SendFileOnIo(fd, offset, length, std::move(done)); });
    }
    if (FQueued.empty()) SendFileNow(fd, offset, length);
    if (length == 0) return;
    // The socket is full: the rest is sent once the chain has returned, as the client reads, from
    // the descriptor that keep holds open, else from a descriptor of the output's own.
    if (keep) return FQueued.push_back({"", fd, keep, offset, length});
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) return FQueued.push_back({"", own, nullptr, offset, length});
    if (errno != EMFILE && errno != ENFILE)
        throw EInOutError("Could not keep the file body: " + ErrorText(errno));
    // No descriptor left to keep the file open: the rest is kept as bytes instead, so the answer
    // still goes out whole.
    TQueued rest;
    rest.Bytes.resize(static_cast<size_t>(length));
    for (size_t done = 0; done < rest.Bytes.size();) {
        const ssize_t got = ::pread(fd, rest.Bytes.data() + done, rest.Bytes.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw EHttpClientGone("The file body ended early");
        done += static_cast<size_t>(got);
    }
    FQueued.push_back(std::move(rest));
}

void THttpOutput::ArmSendTimer() {
    FSendTimer.expires_after(FSendTimeout);
    FSendTimer.async_wait([this, owner = FHooks.KeepAlive()](error_code ec) {
        if (!ec) FHooks.TimedOut();
    });
}

void THttpOutput::WaitForIo(const std::function<void(TDone)>& start) {
    std::mutex lock;
    std::condition_variable signal;
    bool finished = false;
    error_code result;
    asio::post(FStream.Executor(), [&, owner = FHooks.KeepAlive()] {
        auto report = [&, owner](error_code ec) {
            FSendTimer.cancel();
            FWaitingForClient = false;
            FHooks.WaitEnded();
            std::lock_guard guard(lock);
            result = ec;
            finished = true;
            signal.notify_one();
        };
        {
            std::lock_guard guard(FSocketLock);
            if (FSocketClosed) return report(asio::error::connection_aborted);
        }
        ArmSendTimer();
        FWaitingForClient = true;
        FHooks.Waiting();
        start(report);
    });
    std::unique_lock wait(lock);
    signal.wait(wait, [&] { return finished; });
    if (result) throw EHttpClientGone("The client has gone away: " + result.message());
}

void THttpOutput::SendFileOnIo(int fd, uint64_t offset, uint64_t length, TDone done) {
    bool progressed = false;
    error_code failure = SendFileUntilFull(FStream, fd, offset, length, progressed);
    // Progress: the client reads, so its time to take the next part starts over.
    if (progressed) {
        ArmSendTimer();
        FHooks.Waiting();
    }
    if (failure) return done(failure.value() == ENODATA ? error_code(asio::error::eof) : failure);
    if (length == 0) return done({});
    FStream.AsyncWaitWritable([this, owner = FHooks.KeepAlive(), fd, offset, length,
                               done = std::move(done)](error_code ec) mutable {
        if (ec) return done(ec);
        SendFileOnIo(fd, offset, length, std::move(done));
    });
}
