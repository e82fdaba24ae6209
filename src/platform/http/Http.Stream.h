#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

class THttpTlsContext;
using SSL = struct ssl_st;

// The byte stream of one connection: the socket itself (http), or TLS over it (https, OpenSSL on
// the socket's descriptor). The connection and its output read and write through it alone, so both
// kinds share all their code. Every call is non-blocking: a call that cannot go on reports
// would_block, and the Async forms wait on the socket for the direction TLS asked for (a TLS read
// may have to write, and the other way round). One call at a time runs on the TLS state, whatever
// thread it comes from (a worker writes while the I/O thread reads ahead); a plain socket needs no
// such lock.
class THttpStream {
public:
    using TDone = std::function<void(boost::system::error_code)>;

    // tls: the pair the connection takes for its whole life; none: plain http.
    THttpStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<const THttpTlsContext> tls);
    ~THttpStream();
    THttpStream(const THttpStream&) = delete;
    THttpStream& operator=(const THttpStream&) = delete;

    boost::asio::ip::tcp::socket& Socket() { return FSocket; }
    boost::asio::any_io_executor Executor() { return FSocket.get_executor(); }
    bool Secure() const { return FSsl != nullptr; }

    // The TLS handshake (nothing to do for plain http). done gets PlainHttpError() when the client
    // spoke plain http instead: then DropTls lets the connection answer it in plain text.
    void AsyncHandshake(TDone done);
    static boost::system::error_code PlainHttpError();
    void DropTls();
    // The TLS protocol and cipher agreed, and whether the session was resumed.
    std::string TlsVersion() const;
    bool Resumed() const;

    // Reads what is there now; would_block when nothing is.
    size_t ReadSome(boost::asio::mutable_buffer buffer, boost::system::error_code& ec);
    // Reads once bytes come (handler(ec, bytes)), the socket's own read for plain http.
    template <class THandler> void AsyncReadSome(boost::asio::mutable_buffer buffer, THandler&& handler);
    // handler(ec) once a read can make progress (bytes on the socket, or TLS holds some already).
    template <class THandler> void AsyncWaitReadable(THandler&& handler);

    // Sends what the socket takes now of head then body (over TLS in records of up to 16 KB, the
    // head joined with the body's start); would_block when it took nothing more.
    size_t SendSome(std::string_view head, std::string_view body, boost::system::error_code& ec);
    // Sends what the socket takes now of the file range: sendfile for plain http and kernel TLS,
    // else read and sent through OpenSSL. ENODATA when the file ends early.
    size_t SendFileSome(int fd, uint64_t offset, uint64_t length, boost::system::error_code& ec);
    // Whether files go out with sendfile (plain http, or kernel TLS took over the sending side).
    bool SendsFilesWithKernel() const;
    // done(ec) once a send can make progress.
    void AsyncWaitWritable(std::function<void(boost::system::error_code)> done);
    // Sends head then body whole, waiting as needed; done(ec).
    void AsyncWrite(std::string_view head, std::string_view body, TDone done);

    // Ends the sending side (over TLS after a close_notify).
    void ShutdownSend();
    void Close();

    // For OpenSSL's read side: takes up to size landed bytes, or else what the socket has now.
    // The count, 0 at the end of the stream, -1 when nothing is there yet.
    ssize_t TakeIn(char* out, size_t size);
    bool InEnded() const { return FInEnded; }

private:
    enum class TWant { Read, Write };
    // Maps an OpenSSL result to an error: would_block with the direction in want, eof, or a failure.
    boost::system::error_code SslError(int result, TWant& want);
    void HandshakeStep(TDone done);
    bool HasPending() const;
    template <class THandler> void WaitThenRead(boost::asio::mutable_buffer buffer, THandler handler);
    void WaitFor(TWant want, TDone done);
    // Reads what comes next on the socket into the landing bytes, for OpenSSL to take; done(ec).
    template <class THandler> void LandIn(THandler&& done);
    void Landed(boost::system::error_code& ec, size_t bytes);
    // Gives the landing room back while nothing waits in it.
    void ReleaseIn();

    boost::asio::ip::tcp::socket FSocket;
    std::shared_ptr<const THttpTlsContext> FTls;
    SSL* FSsl = nullptr;
    mutable std::mutex FSslLock;
    TWant FReadWant = TWant::Read;
    TWant FWriteWant = TWant::Write;
    bool FCloseNotified = false;
    // What the socket's reads brought over TLS and OpenSSL has not taken yet: FIn[FInBegin, FInEnd),
    // and whether the client has ended its side. Reading through the reactor into this room, rather
    // than waiting for readiness and letting OpenSSL read, spares a system call per wait.
    static constexpr size_t IN_SIZE = 4096;
    std::unique_ptr<char[]> FIn;
    size_t FInBegin = 0;
    size_t FInEnd = 0;
    bool FInEnded = false;
};

template <class THandler>
void THttpStream::AsyncReadSome(boost::asio::mutable_buffer buffer, THandler&& handler) {
    if (!FSsl) return FSocket.async_read_some(buffer, std::forward<THandler>(handler));
    if (!HasPending()) return WaitThenRead(buffer, std::forward<THandler>(handler));
    boost::asio::post(FSocket.get_executor(),
                      [this, buffer, handler = std::forward<THandler>(handler)]() mutable {
                          boost::system::error_code ec;
                          size_t bytes = ReadSome(buffer, ec);
                          if (ec == boost::asio::error::would_block)
                              return WaitThenRead(buffer, std::move(handler));
                          handler(ec, bytes);
                      });
}

template <class THandler>
void THttpStream::WaitThenRead(boost::asio::mutable_buffer buffer, THandler handler) {
    auto then = [this, buffer, handler = std::move(handler)](boost::system::error_code ec) mutable {
        if (ec) return handler(ec, size_t{0});
        size_t bytes = ReadSome(buffer, ec);
        if (ec == boost::asio::error::would_block) return WaitThenRead(buffer, std::move(handler));
        handler(ec, bytes);
    };
    if (FReadWant == TWant::Write)
        return FSocket.async_wait(boost::asio::ip::tcp::socket::wait_write, std::move(then));
    LandIn(std::move(then));
}

template <class THandler> void THttpStream::LandIn(THandler&& done) {
    if (!FIn) FIn.reset(new char[IN_SIZE]);
    // The socket's own read in the reactor: after a short read it waits for the next edge without
    // a try first and without re-arming the descriptor, which a wait for readiness does each time.
    FSocket.async_read_some(
        boost::asio::buffer(FIn.get() + FInEnd, IN_SIZE - FInEnd),
        [this, done = std::forward<THandler>(done)](boost::system::error_code ec, size_t bytes) mutable {
            Landed(ec, bytes);
            done(ec);
        });
}

template <class THandler> void THttpStream::AsyncWaitReadable(THandler&& handler) {
    if (FSsl && HasPending())
        return boost::asio::post(
            FSocket.get_executor(),
            [handler = std::forward<THandler>(handler)]() mutable { handler(boost::system::error_code{}); });
    // A wait for readiness alone holds no landing room; the read after it takes the socket's bytes.
    if (FSsl) ReleaseIn();
    const auto direction = FSsl && FReadWant == TWant::Write ? boost::asio::ip::tcp::socket::wait_write
                                                             : boost::asio::ip::tcp::socket::wait_read;
    FSocket.async_wait(direction, std::forward<THandler>(handler));
}
