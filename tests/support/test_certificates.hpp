// Certificates for the TLS tests, made at test time with the openssl command:
// a test CA and a certificate for "localhost" (and 127.0.0.1, ::1) that the CA
// signed, or one with a flaw that a client refuses. Clients trust ca_pem();
// the server presents server_pem() and server_key().
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace bookwatch::testing {

class TempDir;

// What is wrong with the server certificate.
enum class CertificateFlaw {
    none,
    expired,      // signed by the CA, for localhost, but expired
    wrong_host,   // signed by the CA, for another host only
    self_signed,  // for localhost, signed by its own key
    unknown_ca,   // for localhost, signed by a CA that clients are not given
};

class TestCertificates {
public:
    // Makes a new CA and server certificate in a fresh temporary folder, which
    // lives as long as the last copy of the value. Throws std::runtime_error
    // (naming the missing tool or the failing command) when openssl cannot
    // make them.
    static TestCertificates make(CertificateFlaw flaw = CertificateFlaw::none);

    const std::filesystem::path& ca_pem() const { return ca_pem_; }
    const std::filesystem::path& server_pem() const { return server_pem_; }
    const std::filesystem::path& server_key() const { return server_key_; }

    // The CA certificate in PEM, for ssl::context::add_certificate_authority.
    std::string ca_pem_text() const;

private:
    TestCertificates() = default;

    std::shared_ptr<TempDir> folder_;
    std::filesystem::path ca_pem_;
    std::filesystem::path server_pem_;
    std::filesystem::path server_key_;
};

// One set made on first use and shared by the tests of the process, which
// saves running openssl for every test.
const TestCertificates& shared_test_certificates();

}  // namespace bookwatch::testing
