/*
 * Moves the bytes of one connection without blocking, either straight on the socket or through an
 * OpenSSL state. Over TLS what the socket brings lands in a small buffer, OpenSSL pulls it from
 * there through a custom BIO and TakeIn, and ReadSome gives out the plain text. A call that stalls
 * reports would_block and notes the direction OpenSSL needs, which the next wait follows. FSslLock
 * is held for one step at a time and is free again when a done handler runs. Waiting handlers keep
 * a bare pointer to the stream, so it must outlive them.
 */
#include "platform/http/Http.Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/http/Http.TlsContext.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The most one TLS record carries, and so what one call puts together and sends.
constexpr size_t RECORD_SIZE = 16 * 1024;
// The first byte of a TLS handshake record; anything else on a TLS port is not TLS.
constexpr unsigned char TLS_HANDSHAKE = 0x16;

// Where a head and its body's start, or a piece of a file, become one record: OpenSSL has sealed
// the bytes into its own buffer when a write returns, so one buffer per thread serves every stream.
char* RecordBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[RECORD_SIZE]);
    return buffer.get();
}

error_code SystemError(int error) {
    return error_code(error, boost::system::system_category());
}

// OpenSSL's read side: the stream's landing bytes (THttpStream::TakeIn).
int LandingRead(BIO* bio, char* out, size_t size, size_t* taken) {
    BIO_clear_retry_flags(bio);
    auto* stream = static_cast<THttpStream*>(BIO_get_data(bio));
    const ssize_t got = stream->TakeIn(out, size);
    if (got > 0) {
        *taken = static_cast<size_t>(got);
        return 1;
    }
    *taken = 0;
    // -1 means nothing is there yet: with the flag OpenSSL reports a wanted read, without it the 0
    // below counts as the end.
    if (got < 0) BIO_set_retry_read(bio);
    return 0;
}

// OpenSSL asks for EOF after an empty read to tell the end of the stream from a failure. The 0 for
// other commands also declines kernel TLS for receiving, as the bytes come through this BIO.
long LandingControl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<THttpStream*>(BIO_get_data(bio))->InEnded() ? 1 : 0;
    default:
        return 0;
    }
}

// Built on first use and kept for the life of the process, as the BIOs made from it point to it.
BIO_METHOD* LandingMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "http stream in");
        if (!made || BIO_meth_set_read_ex(made, LandingRead) != 1 ||
            BIO_meth_set_ctrl(made, LandingControl) != 1)
            throw std::bad_alloc();
        return made;
    }();
    return method;
}

} // namespace

THttpStream::THttpStream(asio::ip::tcp::socket socket, std::shared_ptr<const THttpTlsContext> tls)
    : FSocket(std::move(socket)), FTls(std::move(tls)) {
    if (!FTls) return;
    FSsl = SSL_new(FTls->Native());
    if (!FSsl) throw std::bad_alloc();
    // Reads come through the stream's landing bytes; writes go straight to the socket (and so
    // kernel TLS can take the sending side over).
    BIO* in = BIO_new(LandingMethod());
    // BIO_NOCLOSE leaves the descriptor to FSocket, which closes it.
    BIO* out = BIO_new_socket(FSocket.native_handle(), BIO_NOCLOSE);
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        SSL_free(FSsl);
        throw std::bad_alloc();
    }
    // The BIO points back at this object, which can be neither copied nor moved. OpenSSL refuses
    // to read from a BIO not marked as initialised.
    BIO_set_data(in, this);
    BIO_set_init(in, 1);
    // From here the SSL owns both BIOs, and SSL_free frees them with it.
    SSL_set_bio(FSsl, in, out);
    SSL_set_accept_state(FSsl);
}

THttpStream::~THttpStream() {
    if (FSsl) SSL_free(FSsl);
}

// OpenSSL calls this from inside SSL calls made under FSslLock, so it takes no lock: the mutex is
// not recursive and a second lock would hang.
ssize_t THttpStream::TakeIn(char* out, size_t size) {
    if (FInBegin < FInEnd) {
        const size_t take = std::min(size, FInEnd - FInBegin);
        std::memcpy(out, FIn.get() + FInBegin, take);
        FInBegin += take;
        // With 1000 bytes landed and a size of 600, the first call leaves [600, 1000) and the
        // second gives 400 and resets both ends to 0. Without the reset FInEnd would creep up to
        // IN_SIZE and leave LandIn no room.
        if (FInBegin == FInEnd) FInBegin = FInEnd = 0;
        return static_cast<ssize_t>(take);
    }
    if (FInEnded) return 0;
    // Nothing landed: what the socket has now, straight into OpenSSL's buffer (a read after a wait
    // for readiness alone, or the rest of a long record).
    for (;;) {
        const ssize_t got = ::recv(FSocket.native_handle(), out, size, MSG_DONTWAIT);
        if (got > 0) return got;
        if (got == 0) {
            FInEnded = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        // A reset or another failure: OpenSSL sees the end, and errno tells the rest.
        FInEnded = true;
        return 0;
    }
}

// The end is recorded and cleared from ec, so the waiting handler still goes into OpenSSL, which
// takes the bytes landed before and then meets the end through TakeIn. Other errors reach the
// handler.
void THttpStream::Landed(error_code& ec, size_t bytes) {
    std::lock_guard guard(FSslLock);
    FInEnd += bytes;
    if (ec == asio::error::eof) {
        FInEnded = true;
        ec = {};
    }
}

error_code THttpStream::PlainHttpError() {
    return make_error_code(boost::system::errc::wrong_protocol_type);
}

error_code THttpStream::SslError(int result, TWant& want) {
    // Saved first, as the OpenSSL calls below may change errno.
    const int error = errno;
    switch (SSL_get_error(FSsl, result)) {
    case SSL_ERROR_WANT_READ:
        want = TWant::Read;
        return asio::error::would_block;
    case SSL_ERROR_WANT_WRITE:
        want = TWant::Write;
        return asio::error::would_block;
    case SSL_ERROR_ZERO_RETURN:
        return asio::error::eof;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        return error ? SystemError(error) : error_code(asio::error::eof);
    default:
        ERR_clear_error();
        return make_error_code(boost::system::errc::protocol_error);
    }
}

void THttpStream::AsyncHandshake(TDone done) {
    if (!FSsl) return done({});
    // A look at the first byte tells a plain http request from a TLS handshake.
    FSocket.async_wait(
        asio::ip::tcp::socket::wait_read, [this, done = std::move(done)](error_code ec) mutable {
            if (ec) return done(ec);
            unsigned char first = 0;
            // MSG_PEEK leaves the byte on the socket, so OpenSSL gets the whole record, or a plain
            // read the whole request after DropTls. A request starting with G gives 0x47 here, not
            // 0x16.
            const ssize_t got = ::recv(FSocket.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return AsyncHandshake(std::move(done));
            if (got < 0) return done(SystemError(errno));
            if (got == 0) return done(asio::error::eof);
            if (first != TLS_HANDSHAKE) return done(PlainHttpError());
            HandshakeStep(std::move(done));
        });
}

void THttpStream::HandshakeStep(TDone done) {
    TWant want = TWant::Read;
    error_code ec;
    {
        std::lock_guard guard(FSslLock);
        // SSL_get_error also reads the thread's error queue, so an entry left by another stream on
        // this thread would turn a mere wait into a failure.
        ERR_clear_error();
        const int result = SSL_do_handshake(FSsl);
        if (result != 1) ec = SslError(result, want);
    }
    // done is called with the lock released, since it may call DropTls, which takes it.
    if (ec != asio::error::would_block) return done(ec);
    WaitFor(want, [this, done = std::move(done)](error_code ec) mutable {
        if (ec) return done(ec);
        HandshakeStep(std::move(done));
    });
}

void THttpStream::WaitFor(TWant want, TDone done) {
    // A TLS read wait really reads: when done runs, the bytes lie in the landing room for TakeIn.
    // The other waits only tell readiness.
    if (want == TWant::Read && FSsl) return LandIn(std::move(done));
    FSocket.async_wait(want == TWant::Write ? asio::ip::tcp::socket::wait_write
                                            : asio::ip::tcp::socket::wait_read,
                       std::move(done));
}

// Later calls take the plain path, which does not look in the landing room; so this fits right
// after the look at the first byte, when nothing has left the socket.
void THttpStream::DropTls() {
    std::lock_guard guard(FSslLock);
    if (FSsl) SSL_free(FSsl);
    FSsl = nullptr;
}

std::string THttpStream::TlsVersion() const {
    if (!FSsl) return "";
    return std::string(SSL_get_version(FSsl)) + " " + SSL_get_cipher_name(FSsl);
}

bool THttpStream::Resumed() const {
    return FSsl && SSL_session_reused(FSsl) == 1;
}

bool THttpStream::HasPending() const {
    std::lock_guard guard(FSslLock);
    // The end counts as pending, so a read reports it at once instead of waiting. SSL_has_pending
    // also counts part of a record, so after true a read may still give would_block.
    return FSsl && (FInBegin < FInEnd || FInEnded || SSL_has_pending(FSsl) == 1);
}

void THttpStream::ReleaseIn() {
    std::lock_guard guard(FSslLock);
    // No landing read may be under way here, as it would write into the freed room; LandIn
    // allocates it anew.
    if (FInBegin == FInEnd) FIn.reset();
}

size_t THttpStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    if (!FSsl) {
        for (;;) {
            const ssize_t got = ::recv(FSocket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) return static_cast<size_t>(got);
            if (got == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(asio::error::would_block)
                                                         : SystemError(errno);
            return 0;
        }
    }
    std::lock_guard guard(FSslLock);
    ERR_clear_error();
    size_t got = 0;
    const int result = SSL_read_ex(FSsl, buffer.data(), buffer.size(), &got);
    if (result == 1) return got;
    ec = SslError(result, FReadWant);
    return 0;
}

// The count holds also when ec is set: the caller drops that many bytes and comes back with the
// rest, unchanged, since OpenSSL may already have sealed a record from its start.
size_t THttpStream::SendSome(std::string_view head, std::string_view body, error_code& ec) {
    ec = {};
    size_t done = 0;
    // With a head of 100 bytes, a count of 300 uses up the head and 200 bytes of the body.
    auto advance = [&](size_t count) {
        done += count;
        const size_t fromHead = std::min(count, head.size());
        head.remove_prefix(fromHead);
        body.remove_prefix(count - fromHead);
    };
    if (!FSsl) {
        while (!head.empty() || !body.empty()) {
            iovec parts[2];
            size_t count = 0;
            if (!head.empty()) parts[count++] = {const_cast<char*>(head.data()), head.size()};
            if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            const ssize_t sent = ::sendmsg(FSocket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                advance(static_cast<size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            ec = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? error_code(asio::error::would_block)
                                                                       : SystemError(errno);
            break;
        }
        return done;
    }
    std::lock_guard guard(FSslLock);
    while (!head.empty() || !body.empty()) {
        // A short head goes out in one record with the body's start. A write that could not go on is
        // tried again with the same bytes in front, as OpenSSL asks: what is left starts the same.
        std::string_view record = head.empty() ? body : head;
        if (!head.empty() && !body.empty() && head.size() < RECORD_SIZE) {
            char* joined = RecordBuffer();
            // A 300-byte head and a 20000-byte body give a record of 300 + 16084 = 16384 bytes;
            // the other 3916 follow from the body's own memory.
            const size_t take = std::min(body.size(), RECORD_SIZE - head.size());
            std::memcpy(joined, head.data(), head.size());
            std::memcpy(joined + head.size(), body.data(), take);
            record = std::string_view(joined, head.size() + take);
        }
        ERR_clear_error();
        size_t written = 0;
        const int result = SSL_write_ex(FSsl, record.data(), record.size(), &written);
        if (result != 1) {
            ec = SslError(result, FWriteWant);
            break;
        }
        advance(written);
    }
    return done;
}

bool THttpStream::SendsFilesWithKernel() const {
    if (!FSsl) return true;
#ifdef OPENSSL_NO_KTLS
    return false;
#else
    // True only once OpenSSL has given its sending keys to the kernel, so ask after the handshake.
    return BIO_get_ktls_send(SSL_get_wbio(FSsl));
#endif
}

size_t THttpStream::SendFileSome(int fd, uint64_t offset, uint64_t length, error_code& ec) {
    ec = {};
    size_t done = 0;
    if (!FSsl) {
        while (length > 0) {
            // sendfile moves this copy and not the descriptor's own position, so sends that share
            // fd do not disturb each other.
            off_t position = static_cast<off_t>(offset);
            const ssize_t sent = ::sendfile(FSocket.native_handle(), fd, &position,
                                            static_cast<size_t>(std::min<uint64_t>(length, 1 << 30)));
            if (sent > 0) {
                offset += static_cast<uint64_t>(sent);
                length -= static_cast<uint64_t>(sent);
                done += static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            // 0 sent with length left means the file ends before the range does; without an error
            // the loop would never stop.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                ec = asio::error::would_block;
            else
                ec = SystemError(sent == 0 ? ENODATA : errno);
            break;
        }
        return done;
    }
    std::lock_guard guard(FSslLock);
    while (length > 0) {
        ERR_clear_error();
#ifndef OPENSSL_NO_KTLS
        if (BIO_get_ktls_send(SSL_get_wbio(FSsl))) {
            const ossl_ssize_t sent =
                SSL_sendfile(FSsl, fd, static_cast<off_t>(offset),
                             static_cast<size_t>(std::min<uint64_t>(length, 1 << 30)), 0);
            if (sent > 0) {
                offset += static_cast<uint64_t>(sent);
                length -= static_cast<uint64_t>(sent);
                done += static_cast<size_t>(sent);
                continue;
            }
            ec = sent == 0 ? SystemError(ENODATA) : SslError(static_cast<int>(sent), FWriteWant);
            break;
        }
#endif
        // Read again from the same offset after a write that could not go on: the same bytes.
        char* piece = RecordBuffer();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, RECORD_SIZE));
        const ssize_t got = ::pread(fd, piece, want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ec = SystemError(got == 0 ? ENODATA : errno);
            break;
        }
        size_t written = 0;
        const int result = SSL_write_ex(FSsl, piece, static_cast<size_t>(got), &written);
        if (result != 1) {
            ec = SslError(result, FWriteWant);
            break;
        }
        // Moves by what was written, not by what was read: the rest is read again from the file.
        offset += written;
        length -= written;
        done += written;
    }
    return done;
}

void THttpStream::AsyncWaitWritable(std::function<void(error_code)> done) {
    WaitFor(FSsl ? FWriteWant : TWant::Write, std::move(done));
}

// Only views are kept between rounds, so the bytes of head and body must stay in place until done
// runs.
void THttpStream::AsyncWrite(std::string_view head, std::string_view body, TDone done) {
    error_code ec;
    const size_t sent = SendSome(head, body, ec);
    const size_t fromHead = std::min(sent, head.size());
    head.remove_prefix(fromHead);
    body.remove_prefix(sent - fromHead);
    // Reported from a handler of its own, as a wait would be: the caller may go on writing in it.
    if (ec != asio::error::would_block)
        return asio::post(FSocket.get_executor(), [done = std::move(done), ec] { done(ec); });
    AsyncWaitWritable([this, head, body, done = std::move(done)](error_code ec) mutable {
        if (ec) return done(ec);
        AsyncWrite(head, body, std::move(done));
    });
}

void THttpStream::ShutdownSend() {
    {
        std::lock_guard guard(FSslLock);
        if (FSsl && !FCloseNotified) {
            FCloseNotified = true;
            ERR_clear_error();
            // The close_notify goes out if the socket takes it now; a client that reads no more
            // does not hold the close up.
            SSL_shutdown(FSsl);
            ERR_clear_error();
        }
    }
    error_code ec;
    FSocket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

// Waits still pending end with operation_aborted, so their handlers run after this and the stream
// must still exist then. ec is dropped: closing a socket the client has left must not raise.
void THttpStream::Close() {
    error_code ec;
    FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    FSocket.close(ec);
}
