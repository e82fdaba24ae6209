#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A test CA and certificates it signs, made with the openssl command line in a fresh temporary
// folder that goes with the object. Leaves are ECDSA P-256 and name localhost and 127.0.0.1 unless
// told otherwise.
class TTestCertificates {
public:
    TTestCertificates() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bds-tls-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        FFolder = pattern;
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "
            "'/CN=bds test CA' -keyout ca.key -out ca.pem");
    }
    ~TTestCertificates() {
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }
    TTestCertificates(const TTestCertificates&) = delete;
    TTestCertificates& operator=(const TTestCertificates&) = delete;

    const std::filesystem::path& Folder() const { return FFolder; }
    std::filesystem::path Ca() const { return FFolder / "ca.pem"; }

    // Writes name.pem (the leaf, then the CA) and name.key, signed by the CA with the serial (hex).
    // days < 0: a certificate that expired long ago.
    void Leaf(const std::string& name, const std::string& serial, int days = 30,
              const std::string& altNames = "DNS:localhost,IP:127.0.0.1") const {
        Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name +
            "' -keyout " + name + ".key -out " + name + ".csr");
        Run("printf 'subjectAltName=" + altNames + "\\n' > " + name + ".ext");
        if (days >= 0)
            Run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial 0x" + serial +
                " -days " + std::to_string(days) + " -extfile " + name + ".ext -out " + name + ".leaf");
        else
            Expired(name, serial);
        Run("cat " + name + ".leaf ca.pem > " + name + ".pem");
    }

    std::filesystem::path Certificate(const std::string& name) const { return FFolder / (name + ".pem"); }
    std::filesystem::path Key(const std::string& name) const { return FFolder / (name + ".key"); }

    void Run(const std::string& command) const {
        const std::string line = "cd '" + FFolder.string() + "' && (" + command + ") >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

private:
    // An expired leaf: the CA signs it with a validity that ended in the past, through a one-line
    // CA configuration ("openssl ca" takes start and end dates).
    void Expired(const std::string& name, const std::string& serial) const {
        Run("mkdir -p ca.db && : > ca.db/index && printf '" + serial +
            "\\n' > ca.db/serial && "
            "printf '[ca]\\ndefault_ca=d\\n[d]\\ndir=ca.db\\ndatabase=ca.db/index\\nserial=ca.db/serial\\n"
            "new_certs_dir=ca.db\\ndefault_md=sha256\\npolicy=p\\nunique_subject=no\\n[p]\\ncommonName="
            "supplied\\n' > ca.cnf && "
            "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in " +
            name +
            ".csr -startdate 20200101000000Z "
            "-enddate 20200102000000Z -extfile " +
            name + ".ext -out " + name + ".leaf -notext");
    }

    std::filesystem::path FFolder;
};
