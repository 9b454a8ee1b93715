/*
 * Builds throwaway PKIs for tests by running the openssl command line. Each TestCa owns a folder
 * that holds an `openssl ca` database and config; it issues keys and certificates into that
 * folder, records revocations and produces CRLs. Every command goes through Openssl, which turns a
 * nonzero exit into a test failure rather than stopping the caller. Issue self-signs while the
 * CA's own certificate path is still empty, so CreateRoot must issue the CA certificate before it
 * sets self_.
 */
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace stwtest {
namespace {

// Example: serial 0x1000 prints as 0000000000001000 and is trimmed to 1000. Serial 5 ends as 05,
// because at least two digits always stay.
std::string HexSerial(uint64_t serial) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(serial));
    std::string hex = buf;
    // openssl ca wants an even number of digits with no redundant leading zero octets.
    while (hex.size() > 2 && hex.compare(0, 2, "00") == 0)
        hex.erase(0, 2);
    return hex;
}

// Strips only trailing newlines, carriage returns and spaces, as command output leaves them.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Builds the [v3] section that Issue selects with -extensions v3. Both key identifiers are always
// present. CA and leaf certificates differ in basicConstraints and keyUsage. The optional lines
// follow in a fixed order, and the caller's raw lines come last.
std::string ExtensionSection(const CertSpec& spec) {
    std::ostringstream ext;
    ext << "[v3]\n";
    ext << "subjectKeyIdentifier = hash\n";
    ext << "authorityKeyIdentifier = keyid\n";
    if (spec.ca) {
        ext << "basicConstraints = critical,CA:TRUE\n";
        ext << "keyUsage = critical,keyCertSign,cRLSign,digitalSignature\n";
    } else {
        ext << "basicConstraints = critical,CA:FALSE\n";
        ext << "keyUsage = critical,digitalSignature,keyEncipherment\n";
    }
    if (spec.ocsp_signing)
        ext << "extendedKeyUsage = OCSPSigning\n";
    // openssl ignores the value of the noCheck extension, so any text works here.
    if (spec.ocsp_nocheck)
        ext << "noCheck = ignored\n";
    if (!spec.aia_ocsp_url.empty())
        ext << "authorityInfoAccess = OCSP;URI:" << spec.aia_ocsp_url << "\n";
    if (!spec.crl_dp_url.empty())
        ext << "crlDistributionPoints = URI:" << spec.crl_dp_url << "\n";
    for (const auto& line : spec.extra_extensions)
        ext << line << "\n";
    return ext.str();
}

}  // namespace

// The failure message shows the full command line and the command's stderr. out is written only on
// success.
bool Openssl(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = RunCommand(argv);
    if (r.exit_code != 0) {
        std::string joined;
        for (const auto& a : argv)
            joined += a + " ";
        ADD_FAILURE() << "command failed: " << joined << "\n" << r.err;
        return false;
    }
    if (out)
        *out = r.out;
    return true;
}

void TestCa::PrepareDatabase(const fs::path& dir) {
    fs::create_directories(dir / "newcerts");
    WriteFileBytes(dir / "index.txt", "");
    // unique_subject = no lets a test issue several certificates with the same subject.
    WriteFileBytes(dir / "index.txt.attr", "unique_subject = no\n");
    // The serial file is hex, so the first certificate gets serial 1000 (hex) unless a CertSpec
    // serial overrides it.
    WriteFileBytes(dir / "serial", "1000\n");
    WriteFileBytes(dir / "crlnumber", "01\n");
    std::ostringstream cnf;
    // The [req] section, with prompt = no and a placeholder DN, lets `openssl req -config` run
    // without questions. Issue passes the real subject with -subj.
    cnf << "[ca]\ndefault_ca = ca_default\n"
        << "[ca_default]\n"
        << "dir = " << dir.string() << "\n"
        << "database = $dir/index.txt\n"
        << "new_certs_dir = $dir/newcerts\n"
        << "serial = $dir/serial\n"
        << "crlnumber = $dir/crlnumber\n"
        << "default_md = sha256\n"
        << "policy = policy_any\n"
        << "unique_subject = no\n"
        << "email_in_dn = yes\n"
        << "crl_extensions = crl_ext\n"
        << "[policy_any]\ncommonName = optional\n"
        << "[crl_ext]\nauthorityKeyIdentifier = keyid\n"
        << "[req]\ndistinguished_name = req_dn\nprompt = no\n[req_dn]\nCN = unused\n";
    WriteFileBytes(dir / "ca.cnf", cnf.str());
}

TestCa TestCa::CreateRoot(const fs::path& dir, const std::string& subject, KeyAlg key,
                          const CertSpec* overrides) {
    TestCa ca;
    ca.dir_ = dir;
    PrepareDatabase(dir);
    // Subject, key and the CA flag are always replaced, so overrides supply only the other fields.
    CertSpec spec = overrides ? *overrides : CertSpec{};
    spec.subject = subject;
    spec.key = key;
    spec.ca = true;
    // self_ is still empty at this point, so Issue self-signs with the new key.
    ca.self_ = ca.Issue("ca", spec);
    return ca;
}

TestCa TestCa::CreateSubordinate(const std::string& name, const std::string& subject, KeyAlg key) {
    TestCa sub;
    // The subordinate's database sits in a subfolder of this CA. Its certificate and key files are
    // issued into this CA's folder, signed by this CA.
    sub.dir_ = dir_ / name;
    PrepareDatabase(sub.dir_);
    CertSpec spec;
    spec.subject = subject;
    spec.key = key;
    spec.ca = true;
    IssuedCert issued = Issue(name + "-cert", spec);
    sub.self_ = issued;
    return sub;
}

IssuedCert TestCa::Issue(const std::string& name, const CertSpec& spec) {
    IssuedCert out;
    out.key = dir_ / (name + ".key");
    out.cert = dir_ / (name + ".crt");
    out.der = dir_ / (name + ".der");
    const fs::path csr = dir_ / (name + ".csr");
    const fs::path ext = dir_ / (name + ".ext");
    // Whether the CA already has a certificate of its own decides between -selfsign and signing
    // with self_.
    const bool self_signed = self_.cert.empty();

    if (spec.key == KeyAlg::EcP256) {
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                 out.key.string()});
    } else {
        Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                 out.key.string()});
    }
    Openssl({"req", "-new", "-config", config().string(), "-key", out.key.string(), "-subj",
             spec.subject, "-multivalue-rdn", "-utf8", "-out", csr.string()});
    WriteFileBytes(ext, ExtensionSection(spec));
    // Writing the serial file just before `openssl ca` gives the next certificate that serial.
    // openssl then advances the file from it.
    if (spec.serial)
        WriteFileBytes(dir_ / "serial", HexSerial(*spec.serial) + "\n");

    std::vector<std::string> args{"ca",         "-batch",        "-config",     config().string(),
                                  "-notext",    "-preserveDN",   "-utf8",       "-multivalue-rdn",
                                  "-in",        csr.string(),    "-out",        out.cert.string(),
                                  "-startdate", spec.not_before, "-enddate",    spec.not_after,
                                  "-extfile",   ext.string(),    "-extensions", "v3"};
    if (self_signed) {
        args.insert(args.end(), {"-selfsign", "-keyfile", out.key.string()});
    } else {
        args.insert(args.end(), {"-cert", self_.cert.string(), "-keyfile", self_.key.string()});
    }
    Openssl(args);
    Openssl({"x509", "-in", out.cert.string(), "-outform", "DER", "-out", out.der.string()});
    std::string serial;
    // `openssl x509 -serial` prints serial=<HEX>. The prefix is stripped, leaving the upper-case
    // form the index uses.
    Openssl({"x509", "-in", out.cert.string(), "-noout", "-serial"}, &serial);
    serial = Trim(serial);
    if (serial.rfind("serial=", 0) == 0)
        serial.erase(0, 7);
    out.serial_hex = serial;
    return out;
}

void TestCa::Revoke(const IssuedCert& cert, const std::string& reason) {
    Openssl({"ca", "-batch", "-config", config().string(), "-cert", self_.cert.string(), "-keyfile",
             self_.key.string(), "-revoke", cert.cert.string(), "-crl_reason", reason});
}

void TestCa::RecordRevoked(const std::string& serial_hex, const std::string& revocation_date) {
    // Appends a line in the index.txt column layout: status R, a fixed far expiry, the revocation
    // date, the serial, an unknown file name and a placeholder subject built from the serial.
    std::string index = ReadFileBytes(this->index());
    index += "R\t491231235959Z\t" + revocation_date + "\t" + serial_hex +
             "\tunknown\t/CN=recorded " + serial_hex + "\n";
    WriteFileBytes(this->index(), index);
}

fs::path TestCa::GenerateCrl(const std::string& name, int hours) {
    CrlSpec spec;
    spec.hours = hours;
    return GenerateCrl(name, spec);
}

fs::path TestCa::GenerateCrl(const std::string& name, const CrlSpec& spec) {
    const fs::path pem = dir_ / (name + ".crl.pem");
    const fs::path der = dir_ / (name + ".crl");
    fs::path cnf = config();
    std::vector<std::string> args{"ca",       "-batch",           "-cert",  self_.cert.string(),
                                  "-keyfile", self_.key.string(), "-gencrl"};
    // -crlexts replaces the config's crl_extensions section. So a copy of the config gets a
    // crl_extra section that repeats authorityKeyIdentifier, followed by the caller's lines.
    if (!spec.extra_extensions.empty()) {
        cnf = dir_ / (name + ".crl.cnf");
        std::string text =
            ReadFileBytes(config()) + "[crl_extra]\nauthorityKeyIdentifier = keyid\n";
        for (const auto& line : spec.extra_extensions)
            text += line + "\n";
        WriteFileBytes(cnf, text);
        args.insert(args.end(), {"-crlexts", "crl_extra"});
    }
    args.insert(args.end(), {"-config", cnf.string(), "-out", pem.string()});
    if (!spec.last_update.empty())
        args.insert(args.end(), {"-crl_lastupdate", spec.last_update});
    // An explicit next update wins. hours is used only when there is none.
    if (!spec.next_update.empty())
        args.insert(args.end(), {"-crl_nextupdate", spec.next_update});
    else
        args.insert(args.end(), {"-crlhours", std::to_string(spec.hours)});
    Openssl(args);
    // The PEM CRL stays next to the DER file that is returned.
    Openssl({"crl", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    return der;
}

}  // namespace stwtest
