// Basic responses from a real `openssl ocsp` responder, verified under each responder policy.
#include <gtest/gtest.h>

#include <memory>

#include "ocspext/ocsp_errors.h"
#include "ocspext/ocsp_objects.h"
#include "ocspext/responder_policy.h"
#include "ocspext/response_types.h"
#include "tests/ocspext/ocsp_exchange.h"
#include "tests/ocspext/packed_crl_fixture.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

// Selects which certificate signs the responder's answers, as built by SignerFor: the CA's own
// certificate, or a delegated responder certificate issued by that CA, with or without the nocheck
// extension, or one with a P-256 key.
enum class Signer { kCa, kDelegatedNoCheck, kDelegatedPlain, kEcDelegatedNoCheck };

// One parameter row for AppliesTheResponderPolicy; the name also becomes the generated test name
// through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct PolicyCase {
    const char* name;
    Signer signer;
    // Copied into ResponderOptions::key_id before the responder starts.
    bool key_id;
    // Copied into ResponderOptions::no_certs before the responder starts.
    bool no_certs;
    bool signer_given;  // the signer is one of the trusted VAs
    // Compared in turn with the value VerifyUnpacked returns for PolicyFlags(0), PolicyFlags(1)
    // and PolicyFlags(2), indexed by the loop variable.
    int expected[3];    // under UntrustedBehavior 0, 1, 2
};

// Lets gtest print a failing case by its name instead of dumping the raw bytes of the struct.
void PrintTo(const PolicyCase& c, std::ostream* os) {
    *os << c.name;
}

class BasicVerifyTest : public ::testing::TestWithParam<PolicyCase> {
  protected:
    // Every test gets a fresh CA under root_, and the store trusts only that CA's certificate. The
    // second leaf is revoked before any responder is started, so a responder built from ca_ can
    // report it as revoked, as PrintsTheBasicResponse expects.
    void SetUp() override {
        ASSERT_TRUE(ocspext::InitOcspExtensions());
        ca_ = std::make_unique<stwtest::TestCa>(
            stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Basic Test CA/O=Stellwick Tests"));
        ca_cert_.reset(ocspext_test::LoadCert(ca_->self().cert));
        store_.reset(X509_STORE_new());
        X509_STORE_add_cert(store_.get(), ca_cert_.get());
        stwtest::CertSpec leaf;
        leaf.subject = "/CN=leaf.example";
        leaf_ = ca_->Issue("leaf", leaf);
        // The same CertSpec is reused; only its subject changes for the second certificate.
        leaf.subject = "/CN=revoked.example";
        revoked_ = ca_->Issue("revoked", leaf);
        ca_->Revoke(revoked_, "keyCompromise");
        leaf_cert_.reset(ocspext_test::LoadCert(leaf_.cert));
    }

    // kCa returns the CA itself, and every other kind issues a new certificate under the name
    // "responder" with OCSP signing set. Nocheck is left off only for kDelegatedPlain, and the
    // P-256 key is chosen only for kEcDelegatedNoCheck.
    stwtest::IssuedCert SignerFor(Signer kind) {
        if (kind == Signer::kCa)
            return ca_->self();
        stwtest::CertSpec spec;
        spec.subject = "/CN=Basic Responder";
        spec.ocsp_signing = true;
        spec.ocsp_nocheck = kind != Signer::kDelegatedPlain;
        if (kind == Signer::kEcDelegatedNoCheck)
            spec.key = stwtest::KeyAlg::EcP256;
        return ca_->Issue("responder", spec);
    }

    // Builds a request for `cert` with the CA as its issuer and posts it to the loopback responder
    // at path "/". The 200 check is an EXPECT, so the response is still returned and the caller
    // decides whether a null one is fatal.
    platform::crypt::OcspResponsePtr Ask(stwtest::OcspResponder& responder, X509* cert) {
        auto request = ocspext_test::MakeRequest(cert, ca_cert_.get());
        ocspext::HttpExchange exchange;
        auto response =
            ocspext_test::Exchange("127.0.0.1", responder.port(), "/", request.get(), &exchange);
        EXPECT_EQ(exchange.status, 200);
        return response;
    }

    stwtest::TempRoot root_;
    std::unique_ptr<stwtest::TestCa> ca_;
    platform::crypt::X509Ptr ca_cert_;
    platform::crypt::X509Ptr leaf_cert_;
    platform::crypt::X509StorePtr store_;
    stwtest::IssuedCert leaf_;
    stwtest::IssuedCert revoked_;
};

TEST_P(BasicVerifyTest, AppliesTheResponderPolicy) {
    const PolicyCase& c = GetParam();
    stwtest::IssuedCert signer = SignerFor(c.signer);
    stwtest::OcspResponder responder;
    stwtest::ResponderOptions options;
    options.key_id = c.key_id;
    options.no_certs = c.no_certs;
    ASSERT_TRUE(responder.Start(*ca_, signer, options));
    auto response = Ask(responder, leaf_cert_.get());
    ASSERT_TRUE(response);
    // The parsed response payload is checked to be a basic response before the verify calls are
    // given its type.
    ocspext::TypedResponse unpacked(response.get());
    ASSERT_TRUE(unpacked);
    ASSERT_EQ(unpacked.type(), NID_id_pkix_OCSP_basic);

    // Extra certificates handed to VerifyUnpacked; the signer's certificate is pushed only for
    // rows that claim it is a known responder, otherwise the stack stays empty.
    platform::crypt::X509StackPtr given(sk_X509_new_null());
    if (c.signer_given)
        sk_X509_push(given.get(), ocspext_test::LoadCert(signer.cert));
    // The same parsed response is verified once per behavior. Clearing the queue first keeps one
    // run's errors from showing up in the next.
    for (int behavior = 0; behavior < 3; ++behavior) {
        ERR_clear_error();
        int result = ocspext::VerifyUnpacked(unpacked.get(), unpacked.type(), nullptr, given.get(),
                                             store_.get(), ocspext::PolicyFlags(behavior));
        EXPECT_EQ(result, c.expected[behavior]) << "UntrustedBehavior " << behavior;
    }

    // Passing a null digest makes OpenSSL use SHA-1 for the certificate ID, the same hash the
    // responder is shown to answer with in PrintsTheBasicResponse.
    platform::crypt::OcspCertIdPtr id(OCSP_cert_to_id(nullptr, leaf_cert_.get(), ca_cert_.get()));
    // A value outside the real status codes, so a lookup that never writes it cannot pass the GOOD
    // check.
    int status = -5;
    EXPECT_EQ(ocspext::FindStatusInUnpacked(unpacked.get(), unpacked.type(), id.get(), &status,
                                            nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_GOOD);
}

// CaSigned and DelegatedPlain share {-1, 1, -10}, so only behavior 1 accepts them. Every nocheck
// delegate that ships its certificate gives 1 under all three. A response without certificates
// gives 1 when the signer is given and 0 when it is not.
INSTANTIATE_TEST_SUITE_P(
    Responders, BasicVerifyTest,
    ::testing::Values(
        PolicyCase{"CaSigned", Signer::kCa, false, false, false, {-1, 1, -10}},
        PolicyCase{"DelegatedNoCheck", Signer::kDelegatedNoCheck, false, false, false, {1, 1, 1}},
        PolicyCase{"DelegatedPlain", Signer::kDelegatedPlain, false, false, false, {-1, 1, -10}},
        PolicyCase{"KeyHashId", Signer::kDelegatedNoCheck, true, false, false, {1, 1, 1}},
        PolicyCase{"EcDelegated", Signer::kEcDelegatedNoCheck, false, false, false, {1, 1, 1}},
        PolicyCase{"NoCertsTrustedVa", Signer::kDelegatedPlain, true, true, true, {1, 1, 1}},
        PolicyCase{
            "NoCertsUnknownSigner", Signer::kDelegatedNoCheck, false, true, false, {0, 0, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Stub engine for ResponseSignerAccepted. It counts its calls, keeps its own copy of the last
// certificate it was shown, and always returns the answer given at construction.
class RecordingValidator : public ocspext::SignerCertificateValidator {
  public:
    explicit RecordingValidator(int answer) : answer_(answer) {}
    int ValidateSignerCertificate(X509* signer) override {
        ++calls;
        // The copy outlives the call, so the test can compare it after ResponseSignerAccepted has
        // returned.
        last.reset(X509_dup(signer));
        return answer_;
    }
    int calls = 0;
    platform::crypt::X509Ptr last;

  private:
    int answer_;
};

// The response is CA-signed and no extra certificates are given, so under behavior 2 the decision
// is left to the validator.
TEST_F(BasicVerifyTest, BehaviourTwoAsksTheEngineAboutTheSigner) {
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, ca_->self()));
    auto response = Ask(responder, leaf_cert_.get());
    ASSERT_TRUE(response);
    ocspext::TypedResponse unpacked(response.get());
    platform::crypt::X509StackPtr none(sk_X509_new_null());

    // An answer of 0 accepts and an answer of 2 rejects. Each is consulted exactly once.
    RecordingValidator good(0);
    EXPECT_TRUE(ocspext::ResponseSignerAccepted(unpacked.get(), unpacked.type(), nullptr,
                                                none.get(), store_.get(), 2, leaf_cert_.get(),
                                                &good));
    ASSERT_EQ(good.calls, 1);
    // X509_cmp returning 0 shows the validator was shown the CA's certificate, which is the
    // response's signer, not the leaf.
    EXPECT_EQ(X509_cmp(good.last.get(), ca_cert_.get()), 0);

    RecordingValidator bad(2);
    EXPECT_FALSE(ocspext::ResponseSignerAccepted(unpacked.get(), unpacked.type(), nullptr,
                                                 none.get(), store_.get(), 2, leaf_cert_.get(),
                                                 &bad));
    EXPECT_EQ(bad.calls, 1);

    // The responder's own certificate is never validated by its own answer.
    RecordingValidator self(0);
    EXPECT_FALSE(ocspext::ResponseSignerAccepted(unpacked.get(), unpacked.type(), nullptr,
                                                 none.get(), store_.get(), 2, ca_cert_.get(),
                                                 &self));
    EXPECT_EQ(self.calls, 0);

    // Behaviour 0 rejects without asking; 1 accepts; no store accepts nothing.
    RecordingValidator unused(0);
    EXPECT_FALSE(ocspext::ResponseSignerAccepted(unpacked.get(), unpacked.type(), nullptr,
                                                 none.get(), store_.get(), 0, leaf_cert_.get(),
                                                 &unused));
    EXPECT_TRUE(ocspext::ResponseSignerAccepted(unpacked.get(), unpacked.type(), nullptr,
                                                none.get(), store_.get(), 1, leaf_cert_.get(),
                                                &unused));
    // A null store in the last call makes it fail even under behavior 1. The zero count proves
    // that none of these three calls consulted the validator.
    EXPECT_FALSE(ocspext::ResponseSignerAccepted(unpacked.get(), unpacked.type(), nullptr,
                                                 none.get(), nullptr, 1, leaf_cert_.get(),
                                                 &unused));
    EXPECT_EQ(unused.calls, 0);
}

// A delegated P-256 responder signs the answer that is then altered.
TEST_F(BasicVerifyTest, TamperedResponseFailsTheSignatureCheck) {
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, SignerFor(Signer::kEcDelegatedNoCheck)));
    auto response = Ask(responder, leaf_cert_.get());
    ASSERT_TRUE(response);
    unsigned char* der = nullptr;
    // With a null output pointer, i2d allocates the buffer itself. The bytes are copied into a
    // string before the buffer is freed with OPENSSL_free.
    int length = i2d_OCSP_RESPONSE(response.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    // Change producedAt's seconds digit: inside tbsResponseData, still valid DER. The time is
    // found by its own text: a lone 'Z' may as well be a byte of the responder's key hash.
    std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(
        OCSP_response_get1_basic(response.get()), OCSP_BASICRESP_free);
    ASSERT_TRUE(basic);
    const ASN1_GENERALIZEDTIME* produced_at = OCSP_resp_get0_produced_at(basic.get());
    const std::string produced_text(
        reinterpret_cast<const char*>(ASN1_STRING_get0_data(produced_at)),
        static_cast<size_t>(ASN1_STRING_length(produced_at)));
    // The time's own characters are searched for in the DER, so the change lands on producedAt and
    // not on some other byte.
    const auto at = bytes.find(produced_text);
    ASSERT_NE(at, std::string::npos);
    // In a 15-character YYYYMMDDHHMMSSZ value, size minus 2 is index 13, the units digit of the
    // seconds, just before the 'Z'.
    char& second = bytes[at + produced_text.size() - 2];
    // Swapping '0' and '1' always changes the byte and still leaves a digit, so the time stays
    // well-formed.
    second = second == '0' ? '1' : '0';
    platform::crypt::OcspResponsePtr tampered(ocspext_test::DecodeResponse(bytes));
    ASSERT_TRUE(tampered);
    ocspext::TypedResponse unpacked(tampered.get());
    platform::crypt::X509StackPtr none(sk_X509_new_null());
    // Besides a non-positive result, the drained queue must name the signature failure, so the
    // rejection is shown to come from the signature check rather than from decoding.
    EXPECT_LE(ocspext::VerifyBasicResponse(static_cast<OCSP_BASICRESP*>(unpacked.get()), none.get(),
                                           store_.get(), ocspext::PolicyFlags(1)),
              0);
    bool found = false;
    for (const auto& line : ocspext::DrainErrors())
        found = found || line.find("OCSP_basic_verify:signature failure") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(BasicVerifyTest, PrintsTheBasicResponse) {
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, SignerFor(Signer::kDelegatedNoCheck)));
    // The revoked certificate is asked about so the printout carries the revocation time and
    // keyCompromise reason.
    platform::crypt::X509Ptr revoked(ocspext_test::LoadCert(revoked_.cert));
    auto response = Ask(responder, revoked.get());
    ASSERT_TRUE(response);
    platform::crypt::BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(ocspext::PrintOcspResponse(out.get(), response.get(), 0), 1);
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the text is built from the returned length.
    long length = BIO_get_mem_data(out.get(), &data);
    std::string text(data, static_cast<size_t>(length));
    // The fragments are searched separately because the times between them change from run to run.
    for (const char* expected : {
             "OCSP Response Data:\n    OCSP Response Status: successful (0x0)\n"
             "    Response Type: Basic OCSP Response\n    Version: 1 (0x0)\n"
             "    Responder Id: CN = Basic Responder\n    Produced At: ",
             "\n    Responses:\n    Certificate ID:\n      Hash Algorithm: sha1\n",
             "    Cert Status: revoked\n    Revocation Time: ",
             "\n    Revocation Reason: keyCompromise (0x1)\n    This Update: ",
             "Signature Algorithm: sha256WithRSAEncryption",
             "-----BEGIN CERTIFICATE-----",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    }
}

}  // namespace
