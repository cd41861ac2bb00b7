/*
 * Makes a throwaway CA and a server certificate signed by it, by writing two configuration files
 * into a temporary folder and running the openssl command on them. The order is fixed by what each
 * step reads: both keys first, then the self-signed CA certificate, then the server's request,
 * then the signing that needs all of these. A step that fails throws with the command and its
 * error output. The result shares ownership of the folder, so the paths it hands out stay valid
 * while a copy lives.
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

// The request section does not mention server_extensions; the signing step in make() picks it by
// name with -extfile and -extensions. In the last address, "IP:" is the prefix and "::1" the
// value.
constexpr std::string_view SERVER_CONFIG = R"(
[req]
prompt = no
distinguished_name = server_name

[server_name]
CN = localhost

[server_extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Valid from now on, for long enough that no test run outlives it.
constexpr std::string_view VALID_DAYS = "30";

// Returns the first executable match in PATH order as a full path, because run_process does not
// search PATH itself.
std::filesystem::path find_openssl() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Two colons in a row, or one at the start, give an empty name; it is passed over rather
        // than taken as the current folder.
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

class OpenSsl {
public:
    OpenSsl(std::filesystem::path program, std::filesystem::path config)
        : program_(std::move(program)), config_(std::move(config)) {}

    void run(std::vector<std::string> args) const {
        // The program path goes first, as run_process takes argv[0] for the file to start.
        args.insert(args.begin(), program_.string());
        ProcessOptions options;
        options.env["OPENSSL_CONF"] = config_.string();
        const ProcessResult result = run_process(args, options);
        // A signal or a timeout also lands here, since exit_status is then -1; the message gives
        // both numbers to tell the cases apart.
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
    // With 15 more digits the serial has 16, which is 8 bytes. A first digit of at most 7 leaves
    // the top bit clear, so the number stays positive in its signed encoding.
    serial += HEX_DIGITS[1 + device() % 7];
    for (int i = 0; i < 15; ++i) {
        serial += HEX_DIGITS[device() % 16];
    }
    return serial;
}

void require_file(const std::filesystem::path& path) {
    std::error_code error;
    // For a missing file file_size returns the largest value, not 0, so the error code has to be
    // tested as well.
    if (std::filesystem::file_size(path, error) == 0 || error) {
        throw std::runtime_error("TestCertificates: openssl did not write " + path.string());
    }
}

}  // namespace

TestCertificates TestCertificates::make() {
    const auto program = find_openssl();
    TestCertificates made;
    made.folder_ = std::make_shared<TempDir>();
    const TempDir& folder = *made.folder_;
    const auto ca_config = folder / "ca.cnf";
    const auto server_config = folder / "server.cnf";
    write_file(ca_config, std::string(CA_CONFIG));
    write_file(server_config, std::string(SERVER_CONFIG));

    const auto ca_key = folder / "ca.key";
    const auto server_request = folder / "server.csr";
    made.ca_pem_ = folder / "ca.pem";
    made.server_pem_ = folder / "server.pem";
    made.server_key_ = folder / "server.key";

    // Every command gets the CA file as OPENSSL_CONF; the server request overrides it with its own
    // -config.
    const OpenSsl openssl(program, ca_config);
    for (const auto& key : {ca_key, made.server_key_}) {
        openssl.run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     key.string()});
    }
    openssl.run({"req", "-new", "-x509", "-config", ca_config.string(), "-key", ca_key.string(),
                 "-sha256", "-days", std::string(VALID_DAYS), "-out", made.ca_pem_.string()});
    openssl.run({"req", "-new", "-config", server_config.string(), "-key",
                 made.server_key_.string(), "-out", server_request.string()});
    openssl.run({"x509", "-req", "-in", server_request.string(), "-CA", made.ca_pem_.string(),
                 "-CAkey", ca_key.string(), "-set_serial", random_serial(), "-sha256", "-days",
                 std::string(VALID_DAYS), "-extfile", server_config.string(), "-extensions",
                 "server_extensions", "-out", made.server_pem_.string()});
    for (const auto& path : {made.ca_pem_, made.server_pem_, made.server_key_}) {
        require_file(path);
    }
    return made;
}

// Reads the file anew on each call, which works because folder_ keeps it on disk.
std::string TestCertificates::ca_pem_text() const {
    return read_file(ca_pem_);
}

// The static is set up once even when several threads ask together. If make() throws, the next
// call tries again.
const TestCertificates& shared_test_certificates() {
    static const TestCertificates certificates = TestCertificates::make();
    return certificates;
}

}  // namespace bookwatch::testing
