#pragma once

#include <cstdint>
#include <string>

#include "platform/os/Os.Exception.h"

using SSL_CTX = struct ssl_ctx_st;

// A certificate pair that cannot serve: the file it is about (the certificate's or the key's) and why.
class ETlsPairError : public Exception {
public:
    enum class TFile { Certificate, Key };
    ETlsPairError(TFile file, std::string message)
        : Exception(std::move(message), "ETlsPairError"), FFile(file) {}
    TFile File() const { return FFile; }

private:
    TFile FFile;
};

// One certificate pair (PEM: the certificate, leaf first then its chain; the key, RSA or ECDSA)
// loaded into an OpenSSL server context with the servers' TLS profile: TLS 1.2 and 1.3 only, for
// 1.2 ECDHE key exchange with AEAD ciphers alone; no renegotiation, compression or early data;
// ALPN http/1.1; session resumption through tickets whose keys the process rotates
// (Http.TlsTicketKeys) and a session cache. A connection takes a reference to the context, so a
// context replaced by a renewal lives on while its connections do.
class THttpTlsContext {
public:
    // Raises ETlsPairError when a file cannot be read or parsed, the key does not match the
    // certificate or the certificate has expired.
    THttpTlsContext(const std::string& certificateFile, const std::string& keyFile);
    ~THttpTlsContext();
    THttpTlsContext(const THttpTlsContext&) = delete;
    THttpTlsContext& operator=(const THttpTlsContext&) = delete;

    SSL_CTX* Native() const { return FContext; }
    // The leaf certificate's end of validity, in seconds since the epoch.
    int64_t NotAfter() const { return FNotAfter; }
    // Its serial number in upper-case hex, and its SHA-256 fingerprint as colon-separated hex.
    const std::string& Serial() const { return FSerial; }
    const std::string& Fingerprint() const { return FFingerprint; }
    // Whether the certificate names the host (a DNS name, wildcards as browsers match them, or an
    // IP address).
    bool NamesHost(const std::string& host) const;

private:
    SSL_CTX* FContext = nullptr;
    int64_t FNotAfter = 0;
    std::string FSerial;
    std::string FFingerprint;
};

// Whether this kernel can take TLS records over (the "tls" upper-layer protocol), and whether the
// OpenSSL in use can hand them over; both are needed for kernel TLS.
bool KernelTlsAvailable();
// Whether the CPU has AES instructions (and the carry-less multiply GCM needs), which decides the
// order of the cipher suites.
bool CpuHasAes();
// The one start-up line that says how files go out over TLS.
std::string TlsFilePathText();
