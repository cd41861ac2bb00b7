/*
 * Builds a CA and a server certificate by running the openssl command step by step in a temporary
 * folder: configurations first, then keys, then the CA certificate, then the server's. The
 * requested flaw changes the host names, the validity, or the key that signs; the rest stays as in
 * the good set. Every openssl call goes through OpenSsl::run, which turns a failure into an
 * exception, so a set that is returned has passed each step. The returned value shares ownership
 * of the folder its paths point into.
 */
#include "support/test_certificates.hpp"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace bookwatch::testing {
namespace {

// Our own configuration, so that whatever the system's openssl.cnf says does
// not change what we make. EC P-256 keys: quick to generate, accepted everywhere.
constexpr std::string_view CA_CONFIG = R"(
[req]
prompt = no
distinguished_name = ca_name
x509_extensions = ca_extensions

[ca_name]
CN = bookwatch test CA

[ca_extensions]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

// The server's configuration, for `names`: its common name, then its
// subject alternative names.
std::string server_config(std::string_view common_name, std::string_view alt_names) {
    // Nothing under [req] refers to server_extensions, so the section takes effect only where a
    // command names it with -extensions. Without that the certificate would carry no alternative
    // names.
    return std::string(R"(
[req]
prompt = no
distinguished_name = server_name

[server_name]
CN = )") + std::string(common_name) +
           R"(

[server_extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = )" +
           std::string(alt_names) + R"(
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";
}

// Valid from now on, for long enough that no test run outlives it.
constexpr std::string_view VALID_DAYS = "30";
// Ended a day before it began, a moment ago.
constexpr std::string_view EXPIRED_DAYS = "-1";

// Returns a full path because run_process does not search PATH itself. The first match wins, as in
// a shell; empty entries, which a shell takes for the current folder, are skipped.
std::filesystem::path find_openssl() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) {
            continue;
        }
        const auto candidate = std::filesystem::path(folder) / "openssl";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error(
        "TestCertificates: the openssl command was not found on PATH; the TLS tests need it "
        "(Debian package openssl)");
}

// Binds the program to one configuration, so that each step below gives just its own arguments.
class OpenSsl {
public:
    OpenSsl(std::filesystem::path program, std::filesystem::path config)
        : program_(std::move(program)), config_(std::move(config)) {}

    void run(std::vector<std::string> args) const {
        args.insert(args.begin(), program_.string());
        ProcessOptions options;
        // Set for every command, as genpkey and x509 get no -config here and would otherwise load
        // the system's file.
        options.env["OPENSSL_CONF"] = config_.string();
        const ProcessResult result = run_process(args, options);
        // A child ended by a signal, such as the kill at the timeout, leaves exit_status at -1 and
        // so fails here too.
        if (result.exit_status != 0) {
            std::string command;
            for (const auto& arg : args) {
                command += (command.empty() ? "" : " ") + arg;
            }
            throw std::runtime_error("TestCertificates: `" + command + "` failed (exit " +
                                     std::to_string(result.exit_status) + ", signal " +
                                     std::to_string(result.signal) + "): " + result.err);
        }
    }

private:
    std::filesystem::path program_;
    std::filesystem::path config_;
};

// Distinct serials per run, so that no client cache can mix two test CAs up.
std::string random_serial() {
    constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
    std::random_device device;
    // Positive and without a leading zero: the first digit is 1..7.
    std::string serial = "0x";
    serial += HEX_DIGITS[1 + device() % 7];
    // Sixteen digits make 8 bytes. With a first digit of at most 7 the top bit stays clear, so the
    // number is positive in DER without a padding byte.
    for (int i = 0; i < 15; ++i) {
        serial += HEX_DIGITS[device() % 16];
    }
    return serial;
}

void require_file(const std::filesystem::path& path) {
    std::error_code error;
    // For a missing file file_size sets the error and returns the largest value, not 0, so both
    // tests are needed: the first catches an empty file, the second a missing one.
    if (std::filesystem::file_size(path, error) == 0 || error) {
        throw std::runtime_error("TestCertificates: openssl did not write " + path.string());
    }
}

}  // namespace

TestCertificates TestCertificates::make(CertificateFlaw flaw) {
    // Looked up before anything is created, so a missing tool fails at once with its own message.
    const auto program = find_openssl();
    TestCertificates made;
    // Copies of the result share this folder, and the last one to go removes it. If a later step
    // throws, `made` goes and takes the folder along.
    made.folder_ = std::make_shared<TempDir>();
    const TempDir& folder = *made.folder_;
    const auto ca_config = folder / "ca.cnf";
    const auto server_config_file = folder / "server.cnf";
    write_file(ca_config, std::string(CA_CONFIG));
    // The name clients connect to must be missing from both the common name and the alternative
    // names for wrong_host; the other flaws keep all three local names, so that the name is not
    // what gets them refused.
    write_file(server_config_file,
               flaw == CertificateFlaw::wrong_host
                   ? server_config("elsewhere.invalid", "DNS:elsewhere.invalid")
                   : server_config("localhost", "DNS:localhost, IP:127.0.0.1, IP:::1"));

    const auto ca_key = folder / "ca.key";
    const auto other_ca_key = folder / "other-ca.key";
    const auto other_ca_pem = folder / "other-ca.pem";
    const auto server_request = folder / "server.csr";
    made.ca_pem_ = folder / "ca.pem";
    made.server_pem_ = folder / "server.pem";
    made.server_key_ = folder / "server.key";

    // The CA configuration is just the default here; the req calls that make the server's
    // certificate or request name theirs with -config.
    const OpenSsl openssl(program, ca_config);
    const auto make_key = [&](const std::filesystem::path& key) {
        openssl.run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     key.string()});
    };
    make_key(ca_key);
    make_key(made.server_key_);
    // With -x509, req signs with the key it is given instead of writing a request, and takes the
    // extensions from x509_extensions in the configuration, which makes this a CA.
    openssl.run({"req", "-new", "-x509", "-config", ca_config.string(), "-key", ca_key.string(),
                 "-sha256", "-days", std::string(VALID_DAYS), "-out", made.ca_pem_.string()});
    if (flaw == CertificateFlaw::self_signed) {
        // Subject and signer are the same key. The alternative names still match localhost, so the
        // missing trust is what a client objects to.
        openssl.run({"req", "-new", "-x509", "-config", server_config_file.string(), "-key",
                     made.server_key_.string(), "-extensions", "server_extensions", "-set_serial",
                     random_serial(), "-sha256", "-days", std::string(VALID_DAYS), "-out",
                     made.server_pem_.string()});
    } else {
        // Made as the known CA is, and never given to clients.
        const bool unknown = flaw == CertificateFlaw::unknown_ca;
        // -subj overrides the configured name, so the issuer in the server certificate differs
        // from the CA that clients know, in name as well as in key.
        if (unknown) {
            make_key(other_ca_key);
            openssl.run({"req", "-new", "-x509", "-config", ca_config.string(), "-key",
                         other_ca_key.string(), "-subj", "/CN=bookwatch unknown CA", "-sha256",
                         "-days", std::string(VALID_DAYS), "-out", other_ca_pem.string()});
        }
        // The request carries the name and the public key; its configuration asks for no
        // extensions, so they are added at signing.
        openssl.run({"req", "-new", "-config", server_config_file.string(), "-key",
                     made.server_key_.string(), "-out", server_request.string()});
        // -extfile is needed beside -extensions, because x509 reads the section from that file.
        // Certificate and key of the CA must be chosen together, or openssl refuses the mismatched
        // pair.
        openssl.run({"x509", "-req", "-in", server_request.string(), "-CA",
                     (unknown ? other_ca_pem : made.ca_pem_).string(), "-CAkey",
                     (unknown ? other_ca_key : ca_key).string(), "-set_serial", random_serial(),
                     "-sha256", "-days",
                     std::string(flaw == CertificateFlaw::expired ? EXPIRED_DAYS : VALID_DAYS),
                     "-extfile", server_config_file.string(), "-extensions", "server_extensions",
                     "-out", made.server_pem_.string()});
    }
    // Checks the three files that are handed out, beyond the exit statuses.
    for (const auto& path : {made.ca_pem_, made.server_pem_, made.server_key_}) {
        require_file(path);
    }
    return made;
}

// Reads the file on each call; the folder is still there because this object holds a share of it.
std::string TestCertificates::ca_pem_text() const {
    return read_file(ca_pem_);
}

// Initialising a local static is thread-safe, and if make() throws, the next call tries again. The
// set, and with it this share of the folder, lasts until the process exits.
const TestCertificates& shared_test_certificates() {
    static const TestCertificates certificates = TestCertificates::make();
    return certificates;
}

}  // namespace bookwatch::testing
