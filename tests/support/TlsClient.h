#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "HttpClient.h"

// A TLS client over one loopback connection, for tests: verifies the chain against a CA file and
// the name, offers ALPN http/1.1, can resume a session of an earlier client, and reads answers
// framed by Content-Length. Every read waits at most TimeoutMs, then throws.
class TTlsClient {
public:
    // session: one an earlier client handed out (Session()), to resume; the client takes a reference.
    // source: the local IPv4 address to connect from (another client address on loopback); empty:
    // the system's choice. suites: the TLS 1.3 suites to offer, in the client's order; empty:
    // OpenSSL's.
    TTlsClient(uint16_t port, const std::string& caFile, const std::string& name = "localhost",
               SSL_SESSION* session = nullptr, const std::string& source = "", const std::string& suites = "")
        : FHost(name + ":" + std::to_string(port)) {
        FContext = SSL_CTX_new(TLS_client_method());
        if (!suites.empty() && SSL_CTX_set_ciphersuites(FContext, suites.c_str()) != 1)
            throw std::runtime_error("unknown suites " + suites);
        SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(FContext, caFile.c_str(), nullptr) != 1)
            throw std::runtime_error("cannot load " + caFile);
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            if (::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                throw std::runtime_error("bind " + source + " failed");
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        FSsl = SSL_new(FContext);
        SSL_set_fd(FSsl, FFd);
        SSL_set_tlsext_host_name(FSsl, name.c_str());
        SSL_set1_host(FSsl, name.c_str());
        static const unsigned char alpn[] = "\x08http/1.1";
        SSL_set_alpn_protos(FSsl, alpn, sizeof alpn - 1);
        if (session) SSL_set_session(FSsl, session);
        timeval timeout{TimeoutMs / 1000, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (SSL_connect(FSsl) != 1) {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            throw std::runtime_error(std::string("TLS handshake failed: ") + text);
        }
    }
    ~TTlsClient() {
        // A close_notify keeps the session resumable for another client.
        if (FSsl) SSL_shutdown(FSsl);
        if (FSsl) SSL_free(FSsl);
        if (FContext) SSL_CTX_free(FContext);
        if (FFd >= 0) ::close(FFd);
    }
    TTlsClient(const TTlsClient&) = delete;
    TTlsClient& operator=(const TTlsClient&) = delete;

    static constexpr int TimeoutMs = 10000;

    // The leaf certificate's serial in upper-case hex.
    std::string PeerSerial() const {
        X509* peer = SSL_get1_peer_certificate(FSsl);
        if (!peer) return "";
        BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(peer), nullptr);
        char* hex = BN_bn2hex(serial);
        std::string text = hex;
        OPENSSL_free(hex);
        BN_free(serial);
        X509_free(peer);
        return text;
    }
    std::string Protocol() const { return SSL_get_version(FSsl); }
    std::string Cipher() const { return SSL_get_cipher_name(FSsl); }
    std::string Alpn() const {
        const unsigned char* data = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(FSsl, &data, &length);
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    bool Resumed() const { return SSL_session_reused(FSsl) == 1; }
    // The session to resume in another client (TLS 1.3 hands it out with the first answer); the
    // caller frees it.
    SSL_SESSION* Session() const { return SSL_get1_session(FSsl); }

    int Fd() const { return FFd; }

    THttpClientResponse Get(const std::string& target,
                            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return Request("GET", target, "", headers);
    }

    // A request with a body (Content-Length, and a JSON Content-Type when there is one).
    THttpClientResponse Request(const std::string& method, const std::string& target, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + FHost + "\r\n";
        for (const auto& [name, value] : headers)
            request += name + ": " + value + "\r\n";
        if (!body.empty())
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        Send(request);
        THttpClientResponse response;
        size_t end;
        while ((end = FBuffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) throw std::runtime_error("closed before a complete head");
        std::istringstream head(FBuffer.substr(0, end));
        FBuffer.erase(0, end + 4);
        std::string line;
        std::getline(head, line);
        response.Protocol = line.substr(0, line.find(' '));
        response.StatusCode = std::stoi(line.substr(line.find(' ') + 1, 3));
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const auto value = line.find_first_not_of(' ', colon + 1);
            response.Headers.Add(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        const size_t length =
            std::stoull(response.Header("Content-Length").empty() ? "0" : response.Header("Content-Length"));
        while (FBuffer.size() < length)
            if (!Fill()) throw std::runtime_error("closed before the whole body");
        response.Body = FBuffer.substr(0, length);
        FBuffer.erase(0, length);
        return response;
    }

    // Writes the bytes as they are, reading nothing.
    void Send(const std::string& bytes) {
        if (SSL_write(FSsl, bytes.data(), static_cast<int>(bytes.size())) <= 0)
            throw std::runtime_error("TLS write failed");
    }

private:
    bool Fill() {
        char chunk[16384];
        const int got = SSL_read(FSsl, chunk, sizeof chunk);
        if (got <= 0) return false;
        FBuffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    const std::string FHost;
    SSL_CTX* FContext = nullptr;
    SSL* FSsl = nullptr;
    int FFd = -1;
    std::string FBuffer;
};
