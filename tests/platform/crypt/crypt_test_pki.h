#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/crypt/certificate.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace stwtest {

// The certificates the crypt tests work on, made by the openssl command for each test: a root
// CA, an intermediate, an OCSP responder with id-pkix-ocsp-nocheck, two leaves and an expired
// copy of the root (same subject, its own key).
struct CryptPki {
    std::filesystem::path dir;
    std::optional<TestCa> root;
    std::optional<TestCa> intermediate;
    std::optional<TestCa> expired_root;
    IssuedCert responder;
    IssuedCert leaf;        // issued by the intermediate, RSA
    IssuedCert other_leaf;  // issued by the root, EC

    explicit CryptPki(const std::filesystem::path& folder);
};

platform::crypt::Certificate LoadCertificate(const std::filesystem::path& der);
std::string ToHex(const platform::crypt::Bytes& bytes);

}  // namespace stwtest
