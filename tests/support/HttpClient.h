#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/http/Http.Headers.h"
#include "platform/os/Os.Text.h"

// One response as read off the wire; Body is the decoded body (chunks joined).
struct THttpClientResponse {
    std::string Protocol;
    int StatusCode = 0;
    std::string StatusReason;
    THttpHeaders Headers;
    std::string Body;
    bool Chunked = false;

    std::string Header(std::string_view name) const { return Headers.Get(name).value_or(std::string()); }
};

// A small HTTP/1.1 client over one raw TCP connection, for tests: it sends exactly the bytes it is
// given and reads responses one at a time, so pipelining, framing and closing can be observed.
// Every read waits at most TimeoutMs, then throws, so a test never hangs on a silent server.
class THttpClient {
public:
    // host is an IPv4 or IPv6 address in text form.
    // source: the local IPv4 address to connect from (127.0.0.2, say, to be another client
    // address on loopback); empty: the system's choice.
    explicit THttpClient(uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = "")
        : FPort(port) {
        bool v6 = host.find(':') != std::string::npos;
        FFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (FFd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        if (!source.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
            if (::bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                int err = errno;
                ::close(FFd);
                throw std::runtime_error("bind " + source + ": " + std::string(std::strerror(err)));
            }
        }
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
            addr->sin6_family = AF_INET6;
            addr->sin6_port = htons(port);
            ::inet_pton(AF_INET6, host.c_str(), &addr->sin6_addr);
            length = sizeof *addr;
        } else {
            auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
            addr->sin_family = AF_INET;
            addr->sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &addr->sin_addr);
            length = sizeof *addr;
        }
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
            int err = errno;
            ::close(FFd);
            FFd = -1;
            throw std::runtime_error("connect: " + std::string(std::strerror(err)));
        }
        int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~THttpClient() {
        if (FFd >= 0) ::close(FFd);
    }
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    int TimeoutMs = 10000;

    void Send(std::string_view raw) {
        while (!raw.empty()) {
            ssize_t sent = ::send(FFd, raw.data(), raw.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) throw std::runtime_error("send: " + std::string(std::strerror(errno)));
            raw.remove_prefix(static_cast<size_t>(sent));
        }
    }
    void ShutdownWrite() { ::shutdown(FFd, SHUT_WR); }

    // Reads one response, interim (1xx) ones included. A HEAD answer carries no body.
    THttpClientResponse ReadResponse(bool headRequest = false) {
        THttpClientResponse response;
        size_t end;
        while ((end = FBuffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) throw std::runtime_error("connection closed before a complete response head");
        std::string head = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string statusLine = head.substr(0, lineEnd);
        size_t sp1 = statusLine.find(' ');
        size_t sp2 = statusLine.find(' ', sp1 + 1);
        response.Protocol = statusLine.substr(0, sp1);
        response.StatusCode = std::stoi(statusLine.substr(sp1 + 1, sp2 - sp1 - 1));
        response.StatusReason = sp2 == std::string::npos ? "" : statusLine.substr(sp2 + 1);
        while (lineEnd != std::string::npos) {
            size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            size_t value = line.find_first_not_of(" \t", colon + 1);
            response.Headers.Add(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        int code = response.StatusCode;
        if (headRequest || code < 200 || code == 204 || code == 304) return response;
        std::string coding = response.Header("Transfer-Encoding");
        if (!coding.empty()) {
            response.Chunked = true;
            ReadChunked(response.Body);
        } else if (response.Headers.Has("Content-Length")) {
            response.Body = Take(std::stoull(response.Header("Content-Length")));
        } else {
            while (Fill()) {
            }
            response.Body.swap(FBuffer);
        }
        return response;
    }

    // Builds and sends one request, then reads its final answer (skipping interim 1xx answers).
    THttpClientResponse Request(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                const std::string& body = "") {
        Send(Format(method, target, headers, body));
        THttpClientResponse response;
        do
            response = ReadResponse(method == "HEAD");
        while (response.StatusCode < 200);
        return response;
    }

    // The request text that Request sends: Host added unless given, Content-Length when there is a body.
    std::string Format(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "") const {
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        bool host = false, length = false;
        for (const auto& [name, value] : headers) {
            host = host || SameText(name, "Host");
            length = length || SameText(name, "Content-Length") || SameText(name, "Transfer-Encoding");
            text += name + ": " + value + "\r\n";
        }
        if (!host) text += "Host: 127.0.0.1:" + std::to_string(FPort) + "\r\n";
        if (!length && (!body.empty() || method == "POST" || method == "PUT"))
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }

    // True when the server closes the connection within the timeout; bytes that came first stay in
    // Pending(). False when the connection is still open at the end of the wait.
    bool WaitClosed(int timeoutMs = 5000) {
        int saved = TimeoutMs;
        TimeoutMs = timeoutMs;
        bool closed = false;
        try {
            while (Fill()) {
            }
            closed = true;
        } catch (const std::runtime_error&) {
            closed = FClosed;
        }
        TimeoutMs = saved;
        return closed;
    }
    // Bytes received and not yet taken by a read.
    const std::string& Pending() const { return FBuffer; }
    bool Closed() const { return FClosed; }
    int Fd() const { return FFd; }

    // One request on a connection of its own.
    static THttpClientResponse Fetch(uint16_t port, const std::string& method, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                                     const std::string& body = "") {
        THttpClient client(port);
        return client.Request(method, target, headers, body);
    }

private:
    // Reads what is available into the buffer; false at the end of the stream.
    bool Fill() {
        if (FClosed) return false;
        pollfd p{FFd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&p, 1, TimeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) throw std::runtime_error("timed out waiting for the server");
        char chunk[16384];
        ssize_t got;
        do
            got = ::recv(FFd, chunk, sizeof chunk, 0);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            FClosed = true;
            return false;
        }
        FBuffer.append(chunk, static_cast<size_t>(got));
        return true;
    }
    std::string Take(size_t count) {
        while (FBuffer.size() < count)
            if (!Fill()) throw std::runtime_error("connection closed inside a response body");
        std::string out = FBuffer.substr(0, count);
        FBuffer.erase(0, count);
        return out;
    }
    std::string Line() {
        size_t end;
        while ((end = FBuffer.find("\r\n")) == std::string::npos)
            if (!Fill()) throw std::runtime_error("connection closed inside a chunked body");
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 2);
        return line;
    }
    void ReadChunked(std::string& body) {
        while (true) {
            size_t size = std::stoull(Line(), nullptr, 16);
            if (size == 0) break;
            body += Take(size);
            Take(2);
        }
        while (!Line().empty()) {
        }
    }

    uint16_t FPort;
    int FFd = -1;
    bool FClosed = false;
    std::string FBuffer;
};
