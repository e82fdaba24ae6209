/*
 * Makes a P-256 key and a certificate signed with that same key, writes both as PEM files below
 * the state folder and prints the settings that name them. RunTlsCommand reads the arguments,
 * chooses the state folder and has MakePair build both texts in memory before WriteFile touches
 * either file. The written pair is then loaded back through THttpTlsContext, so one that does not
 * load ends in status 1 and not in the success text. Failures travel as exceptions, and the type
 * of the exception picks the exit status.
 */
#include "program/App.TlsCommand.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "common/Common.StateFolder.h"
#include "platform/http/Http.TlsContext.h"

namespace {

constexpr int VALID_DAYS = 365;

std::string Usage() {
    return "Usage: brenmoorDataServer tls self-signed [--host NAME] [--state-dir DIR]\n"
           "Writes tls/self-signed.pem and tls/self-signed.key (mode 0600) into the state folder: a\n"
           "certificate for NAME (default localhost), 127.0.0.1 and ::1, valid for a year, for a first\n"
           "try of an https url. Exit status: 0 done, 1 failure, 2 bad command line.\n";
}

// Marks a mistake in the command line. RunTlsCommand catches it ahead of std::exception, its base,
// and answers 2 with the usage text; other standard exceptions give 1.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The free function is part of the type. unique_ptr skips its deleter for null, so the result of a
// failed OpenSSL call can be held first and tested afterwards.
template <class T, void (*Free)(T*)> using TOwned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// Writes text into path with the mode, replacing what was there.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error(path + ": " + ErrorText(errno));
    // The mode passed to open counts only for a new file and is cut by the umask. fchmod sets it
    // exactly, also on a file that was there before, and does so before any text is written.
    const bool written =
        ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved here because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!written) throw std::runtime_error(path + ": " + ErrorText(error));
}

std::string Pem(int (*write)(BIO*, void*), void* object) {
    TOwned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!write(bio.get(), object)) throw std::runtime_error("cannot write PEM");
    char* data = nullptr;
    // data points into memory the BIO owns, so the bytes are copied into the string before bio is
    // freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

void MakePair(const std::string& host, std::string& certificate, std::string& key) {
    TOwned<EVP_PKEY, EVP_PKEY_free> pkey(EVP_EC_gen("P-256"));
    TOwned<X509, X509_free> x509(X509_new());
    if (!pkey || !x509) throw std::runtime_error("cannot make a key");
    // X.509 versions count from zero: 2 means version 3, the one that allows the extensions added
    // below.
    X509_set_version(x509.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // A DER integer with its top bit set needs a leading zero byte; clearing the bit keeps the
    // serial within 16 bytes.
    serial[0] &= 0x7f;
    TOwned<BIGNUM, BN_free> number(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x509.get()));
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 60L * 60 * 24 * VALID_DAYS);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    std::string names = (ec ? "DNS:" : "IP:") + host;
    if (host != "127.0.0.1") names += ",IP:127.0.0.1";
    if (host != "::1") names += ",IP:::1";
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509.get(), x509.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, names},
                                     {NID_basic_constraints, "CA:FALSE"},
                                     {NID_ext_key_usage, "serverAuth"}}) {
        TOwned<X509_EXTENSION, X509_EXTENSION_free> extension(
            X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
        if (!extension) throw std::runtime_error("cannot name " + host + " in a certificate");
        // X509_add_ext stores a copy, so the extension here is still freed at the end of each
        // round.
        X509_add_ext(x509.get(), extension.get(), -1);
    }
    // Signing comes after every other change, because the signature covers all the fields and
    // extensions set above.
    if (!X509_sign(x509.get(), pkey.get(), EVP_sha256()))
        throw std::runtime_error("cannot sign the certificate");
    certificate =
        Pem([](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); }, x509.get());
    key = Pem(
        [](BIO* b, void* k) {
            // No cipher is given, so the key is written unencrypted and loads without a
            // passphrase; its file mode is what restricts reading.
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                            nullptr);
        },
        pkey.get());
}

} // namespace

int RunTlsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            out << Usage();
            return 0;
        }
        if (args.empty() || args[0] != "self-signed") throw TUsageError("the only command is self-signed");
        std::string host = "localhost", stateDir;
        for (size_t i = 1; i < args.size(); ++i) {
            // An option as the last argument, or followed by an empty one, has no value and ends
            // in the usage error.
            const bool hasValue = i + 1 < args.size() && !args[i + 1].empty();
            if (args[i] == "--host" && hasValue)
                host = args[++i];
            else if (args[i] == "--state-dir" && hasValue)
                stateDir = args[++i];
            else
                throw TUsageError("unknown or incomplete option " + args[i]);
        }
        try {
            UseCommandStateFolder(stateDir);
        } catch (const std::exception& e) {
            throw TUsageError(e.what());
        }
        const std::string folder = StateFolder() + "tls";
        // An existing folder is fine, so the command can be repeated; each run replaces the
        // previous pair.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error(folder + ": " + ErrorText(errno));
        std::string certificate, key;
        MakePair(host, certificate, key);
        const std::string certificateFile = folder + "/self-signed.pem",
                          keyFile = folder + "/self-signed.key";
        WriteFile(keyFile, key, 0600);
        WriteFile(certificateFile, certificate, 0644);
        const THttpTlsContext loaded(certificateFile, keyFile);
        out << "wrote " << certificateFile << " and " << keyFile << " for " << host << ", valid for "
            << VALID_DAYS << " days\n"
            << "settings: [Http] TlsCertificate=tls/self-signed.pem and TlsKey=tls/self-signed.key\n"
            << "SHA-256 fingerprint: " << loaded.Fingerprint() << "\n";
        return 0;
    } catch (const TUsageError& e) {
        err << "brenmoorDataServer tls: " << e.what() << "\n\n" << Usage();
        return 2;
    } catch (const std::exception& e) {
        err << "brenmoorDataServer tls: " << e.what() << "\n";
        return 1;
    }
}
