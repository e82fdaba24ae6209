#include "platform/http/Http.TlsContext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/http/Http.TlsTicketKeys.h"

namespace {

using TFile = ETlsPairError::TFile;

// The suites of the profile, the same set in either order: for 1.2 ECDHE key exchange with AEAD
// ciphers, for 1.3 the three of the standard. With AES in the CPU, AES-GCM comes first (AES-128
// before AES-256: as safe, fewer rounds); without it, ChaCha20-Poly1305, which is faster in
// software.
constexpr const char* TLS12_AES_FIRST = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* TLS12_CHACHA_FIRST = "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                           "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                           "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
constexpr const char* TLS13_AES_FIRST =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* TLS13_CHACHA_FIRST =
    "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
constexpr const char* GROUPS = "X25519:P-256:P-384";
// How long a session stays resumable, as widely deployed servers keep it.
constexpr long SESSION_SECONDS = 300;
constexpr long SESSION_CACHE_SIZE = 20480;
constexpr unsigned char SESSION_CONTEXT[] = "brenmoor";

std::string OpenSslReason() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (!code) return "";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "error " + std::to_string(code);
}

void CheckReadable(const std::string& path, TFile file) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ETlsPairError(file, "cannot be read: " + ErrorText(errno));
    ::close(fd);
}

int64_t EpochSeconds(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return static_cast<int64_t>(timegm(&parts));
}

std::string Hex(const unsigned char* bytes, size_t size, bool colons) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (colons && i) out += ':';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

int SelectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned int inLength, void*) {
    static const unsigned char offered[] = "\x08http/1.1";
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outLength, offered, sizeof offered - 1, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED)
        // A client that asks for other protocols only gets none rather than one it did not ask for.
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

void ApplyProfile(SSL_CTX* context) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    const bool aes = CpuHasAes();
    SSL_CTX_set_cipher_list(context, aes ? TLS12_AES_FIRST : TLS12_CHACHA_FIRST);
    SSL_CTX_set_ciphersuites(context, aes ? TLS13_AES_FIRST : TLS13_CHACHA_FIRST);
    SSL_CTX_set1_groups_list(context, GROUPS);
    // The server's order, except that a client which puts ChaCha20 first (one without AES in its
    // CPU) gets it.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                     SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA |
                                     SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (KernelTlsAvailable()) SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
    SSL_CTX_set_max_early_data(context, 0);
    // Writes go out one record at a time from buffers that may move between tries; an idle
    // connection holds no TLS buffers; reads take what the socket has in one call.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_alpn_select_cb(context, SelectHttp11, nullptr);
    SSL_CTX_set_session_id_context(context, SESSION_CONTEXT, sizeof SESSION_CONTEXT - 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(context, SESSION_CACHE_SIZE);
    SSL_CTX_set_timeout(context, SESSION_SECONDS);
    // One TLS 1.3 ticket per full handshake is enough to resume.
    SSL_CTX_set_num_tickets(context, 1);
    UseProcessTicketKeys(context);
}

} // namespace

THttpTlsContext::THttpTlsContext(const std::string& certificateFile, const std::string& keyFile) {
    ERR_clear_error();
    CheckReadable(certificateFile, TFile::Certificate);
    CheckReadable(keyFile, TFile::Key);
    FContext = SSL_CTX_new(TLS_server_method());
    if (!FContext) throw ETlsPairError(TFile::Certificate, "cannot be used: " + OpenSslReason());
    try {
        ApplyProfile(FContext);
        if (SSL_CTX_use_certificate_chain_file(FContext, certificateFile.c_str()) != 1)
            throw ETlsPairError(TFile::Certificate, "is not a PEM certificate: " + OpenSslReason());
        EVP_PKEY* key = nullptr;
        if (FILE* file = std::fopen(keyFile.c_str(), "r")) {
            key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
            std::fclose(file);
        }
        if (!key) throw ETlsPairError(TFile::Key, "is not a PEM private key: " + OpenSslReason());
        const bool used =
            SSL_CTX_use_PrivateKey(FContext, key) == 1 && SSL_CTX_check_private_key(FContext) == 1;
        EVP_PKEY_free(key);
        if (!used) throw ETlsPairError(TFile::Key, "does not match the certificate: " + OpenSslReason());
        X509* leaf = SSL_CTX_get0_certificate(FContext);
        FNotAfter = EpochSeconds(X509_get0_notAfter(leaf));
        if (X509_cmp_current_time(X509_get0_notAfter(leaf)) < 0) {
            char when[32];
            const std::time_t at = static_cast<std::time_t>(FNotAfter);
            std::tm utc{};
            ::gmtime_r(&at, &utc);
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
            throw ETlsPairError(TFile::Certificate, "expired on " + std::string(when));
        }
        if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(leaf), nullptr)) {
            if (char* hex = BN_bn2hex(serial)) {
                FSerial = hex;
                OPENSSL_free(hex);
            }
            BN_free(serial);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (X509_digest(leaf, EVP_sha256(), digest, &length) == 1) FFingerprint = Hex(digest, length, true);
    } catch (...) {
        SSL_CTX_free(FContext);
        throw;
    }
}

THttpTlsContext::~THttpTlsContext() {
    SSL_CTX_free(FContext);
}

bool THttpTlsContext::NamesHost(const std::string& host) const {
    X509* leaf = SSL_CTX_get0_certificate(FContext);
    std::string name = host;
    // An IPv6 literal comes in brackets from a URL.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (X509_check_ip_asc(leaf, name.c_str(), 0) == 1) return true;
    return X509_check_host(leaf, name.data(), name.size(), 0, nullptr) == 1;
}

bool KernelTlsAvailable() {
#ifdef OPENSSL_NO_KTLS
    return false;
#else
    static const bool available = [] {
        // The kernel looks the protocol up before it asks for a connected socket: ENOENT says it has
        // none, any other answer (ENOTCONN on this unconnected socket) that it has.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int result = ::setsockopt(fd, SOL_TCP, TCP_ULP, "tls", 3);
        const int error = errno;
        ::close(fd);
        return result == 0 || (error != ENOENT && error != ENOPROTOOPT);
    }();
    return available;
#endif
}

bool CpuHasAes() {
#if defined(__x86_64__) || defined(__i386__)
    // AES-NI, and PCLMULQDQ for GCM's multiplication.
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
    return (getauxval(AT_HWCAP) & HWCAP_AES) != 0 && (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#else
    return false;
#endif
}

std::string TlsFilePathText() {
    return KernelTlsAvailable() ? "TLS: files go out with kernel TLS (sendfile) once the handshake is done"
                                : "TLS: no kernel TLS here (the kernel has no tls module), files go out "
                                  "through OpenSSL in 16 KB records";
}
