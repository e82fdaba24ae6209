// Handshakes per second against a TLS server: THREADS threads, each connecting again and again, one
// GET of a path per connection (answered with Content-Length), then a close_notify and a close. With
// "reuse" every connection of a thread resumes the session of its first one. Prints the handshakes
// per second of all threads together and how many of them were resumed.
//
//   handshakes PORT PATH THREADS SECONDS new|reuse
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<long> Done{0}, Resumed{0}, Failed{0};

bool OneConnection(SSL_CTX* context, int port, const std::string& request, SSL_SESSION*& session) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    if (session) SSL_set_session(ssl, session);
    bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
    std::string got;
    char buffer[16384];
    size_t need = std::string::npos;
    while (ok && (need == std::string::npos || got.size() < need)) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        const size_t end = got.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            const char* length = strcasestr(got.c_str(), "content-length:");
            need = end + 4 + (length ? std::strtoul(length + 15, nullptr, 10) : 0);
        }
    }
    ok = ok && need != std::string::npos && got.size() >= need;
    if (ok) {
        if (SSL_session_reused(ssl)) ++Resumed;
        // A session of TLS 1.3 comes after the handshake; the first connection's is kept.
        if (!session) session = SSL_get1_session(ssl);
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: handshakes PORT PATH THREADS SECONDS new|reuse\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string request =
        std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const int threads = std::atoi(argv[3]);
    const auto duration = std::chrono::seconds(std::atoi(argv[4]));
    const bool reuse = std::strcmp(argv[5], "reuse") == 0;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    static const unsigned char alpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(context, alpn, sizeof alpn - 1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            SSL_SESSION* session = nullptr;
            while (std::chrono::steady_clock::now() - start < duration) {
                SSL_SESSION* use = reuse ? session : nullptr;
                if (OneConnection(context, port, request, use))
                    ++Done;
                else
                    ++Failed;
                if (reuse && !session)
                    session = use;
                else if (!reuse && use)
                    SSL_SESSION_free(use);
            }
            if (session) SSL_SESSION_free(session);
        });
    for (auto& thread : pool)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f handshakes/s, %ld resumed, %ld failed\n", Done / seconds, Resumed.load(),
                Failed.load());
    SSL_CTX_free(context);
}
