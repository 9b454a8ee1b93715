#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stwtest {

enum class KeyAlg { Rsa2048, EcP256 };

struct CertSpec {
    std::string subject;             // as `openssl req -subj` takes it: "/CN=Leaf/O=Test"
    std::optional<uint64_t> serial;  // the CA's next serial when unset
    KeyAlg key = KeyAlg::Rsa2048;
    bool ca = false;
    bool ocsp_signing = false;                   // extendedKeyUsage OCSPSigning
    bool ocsp_nocheck = false;                   // id-pkix-ocsp-nocheck
    std::string aia_ocsp_url;                    // Authority Information Access, OCSP
    std::string crl_dp_url;                      // CRL distribution point
    std::string not_before = "20200101000000Z";  // YYYYMMDDHHMMSSZ
    std::string not_after = "20491231235959Z";
    std::vector<std::string> extra_extensions;  // raw lines for the v3 section
};

// Dates and extensions of a CRL beyond what `openssl ca -gencrl` writes by default.
struct CrlSpec {
    int hours = 24;
    std::string last_update;  // YYYYMMDDHHMMSSZ (-crl_lastupdate); from 2050 a GeneralizedTime
    std::string next_update;  // YYYYMMDDHHMMSSZ (-crl_nextupdate); replaces `hours`
    std::vector<std::string> extra_extensions;  // lines for the CRL's extension section
};

struct IssuedCert {
    std::filesystem::path cert;  // PEM
    std::filesystem::path der;   // DER
    std::filesystem::path key;   // PEM, unencrypted
    std::string serial_hex;      // upper-case, as the CA database writes it
};

// A certificate authority backed by the `openssl ca` command and its own database, so that
// `openssl ocsp -index` and `openssl ca -gencrl` can serve what it issued and revoked.
class TestCa {
  public:
    // A self-signed root in `dir` (created).
    static TestCa CreateRoot(const std::filesystem::path& dir, const std::string& subject,
                             KeyAlg key = KeyAlg::Rsa2048, const CertSpec* overrides = nullptr);
    // A CA certified by this one, with a database of its own below `dir`.
    TestCa CreateSubordinate(const std::string& name, const std::string& subject,
                             KeyAlg key = KeyAlg::Rsa2048);

    // Issues a certificate; `name` becomes the file stem below the CA's folder.
    IssuedCert Issue(const std::string& name, const CertSpec& spec);
    // reason: an openssl CRL reason name ("keyCompromise", "cACompromise", "affiliationChanged",
    // "superseded", "cessationOfOperation", "certificateHold", "removeFromCRL", "unspecified").
    void Revoke(const IssuedCert& cert, const std::string& reason = "unspecified");
    // Records a revocation of a serial (hex) in the CA database without issuing a certificate,
    // so that large CRLs are cheap to make.
    void RecordRevoked(const std::string& serial_hex,
                       const std::string& revocation_date = "200601000000Z");
    // A CRL (DER) valid for `hours`, optionally GeneralizedTime-dated via faketime-free options.
    std::filesystem::path GenerateCrl(const std::string& name, int hours = 24);
    std::filesystem::path GenerateCrl(const std::string& name, const CrlSpec& spec);

    const IssuedCert& self() const { return self_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path index() const { return dir_ / "index.txt"; }
    std::filesystem::path config() const { return dir_ / "ca.cnf"; }

  private:
    TestCa() = default;
    static void PrepareDatabase(const std::filesystem::path& dir);
    std::filesystem::path dir_;
    IssuedCert self_;
};

// Runs `openssl` with the arguments; fails the current test (and returns false) on error.
bool Openssl(const std::vector<std::string>& args, std::string* out = nullptr);

}  // namespace stwtest
