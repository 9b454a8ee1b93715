/*
 * Supplies each validation test with a private CA root that is trusted through the machine Root
 * store, a TestHost that takes lookups, signing, CRLs and its clock from the test, and a
 * RecordingLog that keeps every engine log line under a mutex. Validate converts the responder
 * URLs to UTF-16 mapped responders, builds a ValidationRun over the context, host and network
 * budget, runs ValidateWithContext on the leaf and the CA certificate, and turns the answer into a
 * result and status block through TakeAnswer. SetUp must start the validation subsystem before any
 * validation runs; TearDown dumps the log if the test failed, then releases it.
 */
#include "tests/engine/validation/validation_fixture.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <iostream>

#include "engine/validation/crypto_w32.h"
#include "engine/validation/revocation_status.h"
#include "engine/validation/validation_startup.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/name_string.h"
#include "platform/text.h"
#include "tests/support/child_process.h"

namespace engine_test {

void RecordingLog::Write(MessageClass message_class, uint32_t id,
                         const std::vector<engine::LogArgument>& arguments) {
    // The mutex allows log lines to be written and read from different threads.
    std::lock_guard lock(mutex_);
    lines_.push_back({message_class, id, arguments});
}

bool RecordingLog::Has(uint32_t id) const {
    std::lock_guard lock(mutex_);
    for (const Line& line : lines_) {
        if (line.id == id)
            return true;
    }
    return false;
}

std::vector<RecordingLog::Line> RecordingLog::lines() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers can iterate without holding it.
    return lines_;
}

// The clock starts at the real time of construction and only moves when a test sets now.
TestHost::TestHost(RecordingLog& log) : now(static_cast<int64_t>(std::time(nullptr))), log_(log) {}

std::optional<platform::crypt::Certificate> TestHost::FindIssuer(
    const platform::crypt::Certificate& certificate) {
    return common::FindIssuerInSystemStores(certificate);
}

std::optional<platform::crypt::Certificate> TestHost::FindBySubjectText(
    const std::string& name_text) {
    // Subject lookups use the host's clock, so certificate validity is judged at the test's time,
    // not the machine's.
    return common::FindCertBySubjectText(name_text, static_cast<std::time_t>(now));
}

std::vector<platform::crypt::Certificate> TestHost::SigningCertificates(const CertIdentity* named) {
    // With no function set, the host offers no signing certificates.
    return signing_certificates ? signing_certificates(named)
                                : std::vector<platform::crypt::Certificate>{};
}

std::optional<platform::crypt::Bytes> TestHost::Sign(std::span<const uint8_t> data,
                                                     const platform::crypt::Certificate& signer) {
    return engine::CryptoW32Sign(data, signer);
}

std::shared_ptr<engine::CRLIndex> TestHost::FindLoadedCRL(const std::string& key) {
    auto it = crls.find(key);
    // An unknown key gives nullptr.
    return it == crls.end() ? nullptr : it->second;
}

void TestHost::Log(MessageClass message_class, uint32_t id,
                   const std::vector<engine::LogArgument>& arguments) {
    log_.Write(message_class, id, arguments);
}

void TestHost::ResponderCertificateValidated(const platform::crypt::Certificate& cert,
                                             const engine::ValidationResult& result) {
    // Keeps the display name and result code of each responder certificate validated, in order.
    validated.emplace_back(platform::Utf16ToUtf8(platform::crypt::DisplayName(cert)), result.code);
}

int FixedSignerValidator::ValidateSignerCertificate(X509* signer) {
    ++calls;
    // X509_NAME_oneline cuts the subject to fit the 256-byte buffer.
    char text[256] = {};
    X509_NAME_oneline(X509_get_subject_name(signer), text, sizeof text);
    last_subject = text;
    return verdict_;
}

platform::crypt::Certificate LoadCertificate(const stwtest::IssuedCert& cert) {
    std::string der = stwtest::ReadFileBytes(cert.der);
    auto loaded = platform::crypt::Certificate::FromDer(
        std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    EXPECT_TRUE(loaded.ok()) << cert.der;
    return loaded.value();
}

void AddToMachineStore(const std::u16string& store, const stwtest::IssuedCert& cert) {
    auto opened =
        platform::crypt::CertStore::OpenSystem(store, platform::crypt::StoreLocation::kLocalMachine,
                                               platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened->Add(LoadCertificate(cert)).ok());
}

void ValidationTest::SetUp() {
    ASSERT_EQ(engine::InitializeValidation(), 0);
    ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Validation Test Root/O=Stellwick"));
    // Trusting the root here is what lets the issuer lookups through the system stores succeed.
    AddToMachineStore(u"Root", ca_->self());
}

void ValidationTest::TearDown() {
    if (HasFailure()) {
        for (const auto& line : log_.lines()) {
            std::string text;
            for (const auto& argument : line.arguments) {
                // Arguments are either strings or int32 values; std::get throws for anything else.
                if (const auto* s = std::get_if<std::string>(&argument))
                    text += " [" + *s + "]";
                else
                    text += " [" + std::to_string(std::get<int32_t>(argument)) + "]";
            }
            char id[16];
            // The id is printed as 8 hex digits, which fits in 16 bytes.
            std::snprintf(id, sizeof id, "%08X", line.id);
            std::cerr << "log " << static_cast<uint32_t>(line.message_class) << " " << id << text
                      << "\n";
        }
    }
    engine::ReleaseValidation();
}

engine::ValidationContext ValidationTest::Context(uint32_t untrusted_behavior) {
    engine::ValidationContext context;
    context.enable_aia = true;
    context.untrusted_behavior = untrusted_behavior;
    context.max_responder_skew = 10;
    context.enable_packed_crl = true;
    context.socket_timeout = 5000;
    // The cache is off by default, with a lifetime of 0.
    context.max_cache_life = 0;  // tests of the cache switch it on
    context.enable_cache = false;
    context.treat_unknown_as_error = false;
    return context;
}

stwtest::IssuedCert ValidationTest::Responder(const std::string& name, bool nocheck) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=" + name + "/O=Stellwick";
    spec.ocsp_signing = true;
    spec.ocsp_nocheck = nocheck;
    return ca_->Issue(name, spec);
}

stwtest::IssuedCert ValidationTest::Leaf(const std::string& name, const std::string& aia_url) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=" + name + "/O=Stellwick";
    spec.aia_ocsp_url = aia_url;
    return ca_->Issue(name, spec);
}

ValidationTest::Outcome ValidationTest::Validate(const stwtest::IssuedCert& leaf,
                                                 engine::ValidationContext& context,
                                                 const std::vector<std::string>& responders,
                                                 uint32_t cache_only, TestHost* host,
                                                 bool crl_caching) {
    std::vector<std::u16string> mapped;
    for (const std::string& url : responders)
        mapped.push_back(platform::Utf8ToUtf16(url));
    engine::ValidationInputs inputs;
    inputs.mapped_responders = mapped;
    inputs.cache_only = cache_only != 0;
    // The crl_caching argument is written into the caller's context on every call, so it does not
    // carry over from earlier runs.
    context.enable_crl_caching = crl_caching;
    // A host passed in replaces host_ for this one run.
    engine::ValidationRun run(context, host != nullptr ? *host : host_, network_);
    run.certificate_validator = signer_validator_;
    Outcome outcome;
    // cbSize is set before FillRevocationStatus fills the block.
    outcome.status.cbSize = sizeof(CERT_REVOCATION_STATUS);
    // When no answer comes back, the result reads unknown and returned stays 0.
    outcome.result.code = engine::kResultUnknown;
    outcome.returned =
        TakeAnswer(engine::ValidateWithContext(LoadCertificate(leaf), LoadCertificate(ca_->self()),
                                               run, validator_.cache(), inputs),
                   outcome.result, outcome.status);
    return outcome;
}

uint32_t TakeAnswer(const std::optional<engine::ValidationResult>& answer,
                    engine::ValidationResult& result, CERT_REVOCATION_STATUS& status) {
    if (!answer)
        return 0;
    result = *answer;
    return engine::FillRevocationStatus(result, &status) ? 1 : 0;
}

std::string DeadUrl() {
    // The port was free when it was picked, so nothing is listening on it.
    return "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/";
}

std::string Base64(const std::string& text) {
    // Four characters for every 3 bytes, rounded up, plus the NUL that EVP_EncodeBlock writes,
    // e.g. 5 bytes need 8 + 1.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    // Drops the NUL, keeping the n characters that were encoded.
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace engine_test
