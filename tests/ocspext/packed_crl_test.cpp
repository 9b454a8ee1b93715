// PackedCRL responses from an independent encoder: decoding, the bit-map lookup at its edges,
// segment signatures, verification under the responder policy and printing.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <memory>

#include "ocspext/ocsp_errors.h"
#include "ocspext/ocsp_objects.h"
#include "ocspext/packed_crl.h"
#include "ocspext/response_types.h"
#include "platform/crypt/openssl_ptr.h"
#include "tests/ocspext/packed_crl_fixture.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

using ocspext_test::PackedCrlSpec;

// Subject of the root CA made in SetUp, and both issuer and authority of CaSigned fixtures, so the
// map's issuer is also its signer.
constexpr const char* kCaSubject = "/CN=Packed Test CA/O=Stellwick Tests";

::testing::AssertionResult ErrorsMention(const std::string& text) {
    // DrainErrors is called once and its lines are searched, so the error queue is consumed
    // whether or not a line matches. The failure message lists every line seen before the search
    // ended.
    std::string all;
    for (const auto& line : ocspext::DrainErrors()) {
        if (line.find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
        all += line + "\n";
    }
    return ::testing::AssertionFailure() << "no error mentions \"" << text << "\" in:\n" << all;
}

class PackedCrlTest : public ::testing::Test {
  protected:
    // Registers the extensions, creates a fresh root CA under the temporary root and trusts only
    // that CA in store_. Tests that need another trusted root add it to store_ themselves.
    void SetUp() override {
        // Load checks the unpacked type against PackedCrlNid, so registration has to come first.
        ASSERT_TRUE(ocspext::InitOcspExtensions());
        ca_ = std::make_unique<stwtest::TestCa>(
            stwtest::TestCa::CreateRoot(root_ / "ca", kCaSubject));
        ca_cert_.reset(ocspext_test::LoadCert(ca_->self().cert));
        ASSERT_TRUE(ca_cert_);
        store_.reset(X509_STORE_new());
        X509_STORE_add_cert(store_.get(), ca_cert_.get());
    }

    // Issuer and authority are both the test CA and the signing key is the CA's own. The other
    // PackedCrlSpec defaults stay: map 80000001 from serial 1000, signed with SHA-256 with RSA and
    // NULL parameters.
    PackedCrlSpec CaSigned() const {
        PackedCrlSpec spec;
        spec.issuer_subject = kCaSubject;
        spec.authority_subject = kCaSubject;
        spec.signing_key = ca_->self().key;
        return spec;
    }

    // Decodes a fixture through the response type dispatch.
    ocspext::OCSP_PACKEDCRLRESP* Load(const PackedCrlSpec& spec, const std::string& name) {
        // Each fixture gets its own directory under root_, so names must differ within a test. The
        // wrapped response and the unpacked body are both kept in the fixture's vectors until
        // teardown, which keeps the returned pointer valid.
        auto dir = root_ / name;
        std::string der = ocspext_test::BuildPackedCrl(dir, spec);
        EXPECT_FALSE(der.empty());
        responses_.emplace_back(ocspext_test::DecodeResponse(
            ocspext_test::WrapResponseBytes(dir, ocspext::kPackedCrlResponseOid, der)));
        int type = NID_undef;
        // A type mismatch is only recorded as a failure. The pointer is stored and returned
        // anyway, so callers check it for null.
        void* unpacked = ocspext::UnpackResponse(responses_.back().get(), &type);
        EXPECT_EQ(type, ocspext::PackedCrlNid());
        unpacked_.emplace_back(static_cast<ocspext::OCSP_PACKEDCRLRESP*>(unpacked));
        return unpacked_.back().get();
    }

    int Status(ocspext::OCSP_PACKEDCRLRESP* response, X509* issuer, const std::string& serial,
               int* status) {
        // Returns FindStatusInPackedCrl's result, 1 when the serial is covered and 0 when not. The
        // reason and time outputs are passed as null.
        platform::crypt::OcspCertIdPtr id(ocspext_test::MakeId(issuer, serial));
        return ocspext::FindStatusInPackedCrl(response, id.get(), status, nullptr, nullptr, nullptr,
                                              nullptr);
    }

    int Verify(ocspext::OCSP_PACKEDCRLRESP* response, STACK_OF(X509) * certs, unsigned long flags) {
        // Every Verify call checks serial 1000 under the test CA against store_, which holds the
        // roots trusted so far.
        platform::crypt::OcspCertIdPtr id(ocspext_test::MakeId(ca_cert_.get(), "1000"));
        return ocspext::VerifyPackedCrl(response, id.get(), certs, store_.get(), flags);
    }

    stwtest::TempRoot root_;
    std::unique_ptr<stwtest::TestCa> ca_;
    platform::crypt::X509Ptr ca_cert_;
    platform::crypt::X509StorePtr store_;
    std::vector<platform::crypt::OcspResponsePtr> responses_;
    std::vector<std::unique_ptr<ocspext::OCSP_PACKEDCRLRESP,
                                platform::crypt::OpensslDeleter<ocspext::OCSP_PACKEDCRLRESP_free>>>
        unpacked_;
};

// The default map 80000001 from 1000 covers 1000..1031 with bits 0 and 31 set. So 1000 and 1031
// are revoked, 1001 is good, and 999 and 1032 fall outside, giving 0 and unknown. The two large
// serials share their low bits with 1000 (0x3E8) and must also miss.
TEST_F(PackedCrlTest, LooksUpTheMapAtItsEdges) {
    auto* response = Load(CaSigned(), "edges");
    ASSERT_NE(response, nullptr);
    struct Case {
        const char* serial;
        int found;
        int status;
    } cases[] = {
        {"1000", 1, V_OCSP_CERTSTATUS_REVOKED},  // bit 0 of 0x80
        {"1001", 1, V_OCSP_CERTSTATUS_GOOD},
        {"1031", 1, V_OCSP_CERTSTATUS_REVOKED},  // the last bit
        {"1032", 0, V_OCSP_CERTSTATUS_UNKNOWN},
        {"999", 0, V_OCSP_CERTSTATUS_UNKNOWN},
        // Equal to 1000 in the low 32 bits: a truncating lookup would read bit 0.
        {"4294968296", 0, V_OCSP_CERTSTATUS_UNKNOWN},
        {"0x100000000000000000000003E8", 0, V_OCSP_CERTSTATUS_UNKNOWN},
    };
    for (const auto& c : cases) {
        // status starts at -5 so each case shows the lookup wrote it, even when the serial is not
        // covered.
        int status = -5;
        EXPECT_EQ(Status(response, ca_cert_.get(), c.serial, &status), c.found) << c.serial;
        EXPECT_EQ(status, c.status) << c.serial;
    }

    platform::crypt::OcspCertIdPtr id(ocspext_test::MakeId(ca_cert_.get(), "1000"));
    int status = -5;
    int reason = -5;
    // revoked_at and next_update start as non-null sentinels, so the checks below prove the call
    // sets them to null. That happens for a map entry and for a header without nextUpdate.
    ASN1_GENERALIZEDTIME* revoked_at = reinterpret_cast<ASN1_GENERALIZEDTIME*>(1);
    ASN1_GENERALIZEDTIME* this_update = nullptr;
    ASN1_GENERALIZEDTIME* next_update = reinterpret_cast<ASN1_GENERALIZEDTIME*>(1);
    ASSERT_EQ(ocspext::FindStatusInUnpacked(response, ocspext::PackedCrlNid(), id.get(), &status,
                                            &reason, &revoked_at, &this_update, &next_update),
              1);
    // The map carries no reason code and no revocation time, so reason is 0 and revoked_at null.
    // thisUpdate is the header's fixed 20261201000000Z.
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(revoked_at, nullptr);
    EXPECT_EQ(next_update, nullptr);
    ASSERT_NE(this_update, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(this_update))),
              "20261201000000Z");
}

// BITLIST 0,9 gives a 10-bit string, two octets with six unused bits. 1009 (bit 9) is revoked,
// while 1010 lies in an unused bit and must come back not covered and unknown.
TEST_F(PackedCrlTest, CountsOnlyTheUsedBitsOfTheLastOctet) {
    PackedCrlSpec spec = CaSigned();
    spec.bitmap = "FORMAT:BITLIST,BITSTRING:0,9";  // two octets, six unused bits
    auto* response = Load(spec, "bitlist");
    ASSERT_NE(response, nullptr);
    int status = -5;
    EXPECT_EQ(Status(response, ca_cert_.get(), "1009", &status), 1);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_REVOKED);
    EXPECT_EQ(Status(response, ca_cert_.get(), "1010", &status), 0);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_UNKNOWN);
}

// The map names the test CA as issuer. An id built from another CA's name and key therefore
// misses, even for serial 1000, which the map marks revoked.
TEST_F(PackedCrlTest, AnotherIssuersCertificateIsNotCovered) {
    auto* response = Load(CaSigned(), "other");
    ASSERT_NE(response, nullptr);
    auto other = stwtest::TestCa::CreateRoot(root_ / "other", "/CN=Other CA");
    platform::crypt::X509Ptr other_cert(ocspext_test::LoadCert(other.self().cert));
    int status = -5;
    EXPECT_EQ(Status(response, other_cert.get(), "1000", &status), 0);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_UNKNOWN);
}

// ec makes an EC P-256 responder issued by the test CA sign instead of the CA. The other three
// flags are copied into the spec as they stand.
struct SignatureCase {
    const char* name;
    bool ec;
    bool segment_extension;
    bool second_segment;
    bool with_version;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class PackedCrlSignatureTest : public PackedCrlTest,
                               public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(PackedCrlSignatureTest, VerifiesAndRejectsAFlippedBit) {
    const SignatureCase& c = GetParam();
    PackedCrlSpec spec = CaSigned();
    spec.segment_extension = c.segment_extension;
    spec.second_segment = c.second_segment;
    spec.with_version = c.with_version;
    platform::crypt::X509Ptr signer_cert;
    if (c.ec) {
        stwtest::CertSpec responder;
        responder.subject = "/CN=Packed EC Responder";
        responder.key = stwtest::KeyAlg::EcP256;
        // The responder's key signs the map, while the spec keeps the CA as authority; only the
        // segment signature is checked here.
        auto issued = ca_->Issue("ec-responder", responder);
        signer_cert.reset(ocspext_test::LoadCert(issued.cert));
        spec.signing_key = issued.key;
        spec.signature_algorithm = "ecdsa-with-SHA256";
        spec.rsa_null_parameters = false;
    } else {
        // For RSA the CA signs its own map; the certificate is duplicated so signer_cert holds its
        // own reference.
        signer_cert.reset(X509_dup(ca_cert_.get()));
    }
    // X509_get0_pubkey does not add a reference, so key stays valid only while signer_cert lives.
    EVP_PKEY* key = X509_get0_pubkey(signer_cert.get());

    auto* good = Load(spec, std::string(c.name) + "-good");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(ocspext::CheckPackedCrlSegment(good, key), 1);

    // tamper_bitmap encodes 80000003 while the signature still covers 80000001. The segment check
    // must then give 0 and leave an EVP error.
    spec.tamper_bitmap = "FORMAT:HEX,BITSTRING:80000003";
    auto* flipped = Load(spec, std::string(c.name) + "-flipped");
    ASSERT_NE(flipped, nullptr);
    EXPECT_EQ(ocspext::CheckPackedCrlSegment(flipped, key), 0);
    EXPECT_TRUE(ErrorsMention("EVP lib"));
}

// Each case changes one thing from rsa, except ecdsa, which also writes the version field. The
// lambda makes the case name the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Segments, PackedCrlSignatureTest,
                         ::testing::Values(SignatureCase{"rsa", false, false, false, false},
                                           SignatureCase{"ecdsa", true, false, false, true},
                                           SignatureCase{"extensions", false, true, false, false},
                                           SignatureCase{"twosegments", false, false, true, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PackedCrlTest, UnknownSignatureDigestIsAnError) {
    PackedCrlSpec spec = CaSigned();
    auto* response = Load(spec, "digest");
    ASSERT_NE(response, nullptr);
    // The field owns its object, so it is freed before an OID that maps to no digest is put in its
    // place. The result, -1, differs from the 0 of a signature that fails.
    ASN1_OBJECT_free(response->response->header->signature->algorithm);
    response->response->header->signature->algorithm = OBJ_txt2obj("1.2.3.4", 1);
    EXPECT_EQ(ocspext::CheckPackedCrlSegment(response, X509_get0_pubkey(ca_cert_.get())), -1);
    EXPECT_TRUE(ErrorsMention("unknown message digest algorithm"));
}

TEST_F(PackedCrlTest, VerificationFollowsTheResponderPolicy) {
    auto* ca_signed = Load(CaSigned(), "policy-ca");
    ASSERT_NE(ca_signed, nullptr);
    platform::crypt::X509StackPtr given(sk_X509_new_null());
    // given holds a copy of the CA certificate, so the signer can be found under the authority
    // name.
    sk_X509_push(given.get(), X509_dup(ca_cert_.get()));

    // The CA signs its own map but carries no no-check extension.
    EXPECT_EQ(Verify(ca_signed, given.get(), 0), ocspext::kVerifyRejectedNoCheck);
    // The same signer is accepted with kVerifyAcceptNoCheckMissing. With kVerifyAskCallerNoCheck,
    // the call returns kVerifyValidateSigner instead of a verdict.
    EXPECT_EQ(Verify(ca_signed, given.get(), ocspext::kVerifyAcceptNoCheckMissing), 1);
    EXPECT_EQ(Verify(ca_signed, given.get(), ocspext::kVerifyAskCallerNoCheck),
              ocspext::kVerifyValidateSigner);
    // A trusted VA is trusted after the segment signature alone.
    EXPECT_EQ(Verify(ca_signed, given.get(), ocspext::PolicyFlags(0)), 1);
    // Under PolicyFlags(0), a null id and a null store still give 1.
    EXPECT_EQ(
        ocspext::VerifyPackedCrl(ca_signed, nullptr, given.get(), nullptr, ocspext::PolicyFlags(0)),
        1);

    // Nobody among the given certificates or the response's own has the authority's name.
    platform::crypt::X509StackPtr none(sk_X509_new_null());
    // With an empty list the signer is not found: the result is 0 and the error queue names it.
    EXPECT_EQ(Verify(ca_signed, none.get(), 0), 0);
    EXPECT_TRUE(ErrorsMention("signer certificate not found"));
}

// A responder issued by the CA with OCSP-signing usage and the no-check extension signs under its
// own name. With its certificate given and flags 0, the map verifies to 1.
TEST_F(PackedCrlTest, DelegatedResponderWithNoCheckIsAuthorised) {
    stwtest::CertSpec responder;
    responder.subject = "/CN=Packed Delegated Responder";
    responder.ocsp_signing = true;
    responder.ocsp_nocheck = true;
    auto issued = ca_->Issue("delegated", responder);
    PackedCrlSpec spec = CaSigned();
    spec.authority_subject = responder.subject;
    spec.signing_key = issued.key;
    auto* response = Load(spec, "delegated");
    ASSERT_NE(response, nullptr);
    platform::crypt::X509StackPtr given(sk_X509_new_null());
    sk_X509_push(given.get(), ocspext_test::LoadCert(issued.cert));
    EXPECT_EQ(Verify(response, given.get(), 0), 1);

    // Without the OCSP-signing usage the delegation does not hold.
    responder.subject = "/CN=Packed Unauthorised Responder";
    // The reused spec keeps ocsp_nocheck set; only the name, key and signing usage change. The
    // result is 0 with a usage error.
    responder.ocsp_signing = false;
    auto plain = ca_->Issue("plain", responder);
    spec.authority_subject = responder.subject;
    spec.signing_key = plain.key;
    auto* unauthorised = Load(spec, "unauthorised");
    platform::crypt::X509StackPtr plain_given(sk_X509_new_null());
    sk_X509_push(plain_given.get(), ocspext_test::LoadCert(plain.cert));
    EXPECT_EQ(Verify(unauthorised, plain_given.get(), 0), 0);
    EXPECT_TRUE(ErrorsMention("missing ocspsigning usage"));
}

// A second trusted root issues a CA whose name equals kCaSubject. A map signed with that CA's key
// fails with 0 even under kVerifyAcceptNoCheckMissing, while the same spec signed with the real CA
// key passes.
TEST_F(PackedCrlTest, SignerWithTheIssuersNameButAnotherKeyIsNotAuthorised) {
    // A CA under another trusted root that merely shares the issuer's name.
    auto other_root = stwtest::TestCa::CreateRoot(root_ / "otherroot", "/CN=Other Root");
    platform::crypt::X509Ptr other_root_cert(ocspext_test::LoadCert(other_root.self().cert));
    X509_STORE_add_cert(store_.get(), other_root_cert.get());
    auto impostor = other_root.CreateSubordinate("impostor", kCaSubject);
    platform::crypt::X509Ptr impostor_cert(ocspext_test::LoadCert(impostor.self().cert));
    PackedCrlSpec spec = CaSigned();
    spec.signing_key = impostor.self().key;
    auto* response = Load(spec, "impostor");
    ASSERT_NE(response, nullptr);
    platform::crypt::X509StackPtr given(sk_X509_new_null());
    // Only the impostor's certificate is given, so the name lookup finds it rather than the real
    // CA.
    sk_X509_push(given.get(), X509_dup(impostor_cert.get()));
    EXPECT_EQ(Verify(response, given.get(), ocspext::kVerifyAcceptNoCheckMissing), 0);
    EXPECT_TRUE(ErrorsMention("signer does not hold the issuer key"));
    // The real CA's key passes the same test.
    auto* genuine = Load(CaSigned(), "genuine");
    platform::crypt::X509StackPtr real(sk_X509_new_null());
    sk_X509_push(real.get(), X509_dup(ca_cert_.get()));
    EXPECT_EQ(Verify(genuine, real.get(), ocspext::kVerifyAcceptNoCheckMissing), 1);
}

// nextUpdate and segment extensions are set so that their lines are printed. Min and max appear in
// hex: 0x3e8 is 1000 and 0x407 is 1031.
TEST_F(PackedCrlTest, PrintsTheResponse) {
    PackedCrlSpec spec = CaSigned();
    spec.next_update = "20261208000000Z";
    spec.segment_extension = true;
    std::string der = ocspext_test::BuildPackedCrl(root_ / "print", spec);
    platform::crypt::OcspResponsePtr response(ocspext_test::DecodeResponse(
        ocspext_test::WrapResponseBytes(root_ / "print", ocspext::kPackedCrlResponseOid, der)));
    platform::crypt::BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(ocspext::PrintOcspResponse(out.get(), response.get(), 0), 1);
    char* data = nullptr;
    // The memory BIO's data is not null-terminated, so the string is built from the returned
    // length.
    long length = BIO_get_mem_data(out.get(), &data);
    std::string text(data, static_cast<size_t>(length));
    for (const char* expected : {
             "OCSP Response Data:\n    OCSP Response Status: successful (0x0)\n",
             "    Response Type: Tallowmere PackedCRL OCSP Response\n    PackedCRL Header:",
             "\n        Version: 1 (0x0)",
             "\n        Signature Algorithm: sha256WithRSAEncryption",
             "\n        Issuer:\n            commonName",
             "\n        Authority:\n            commonName",
             "\n        This Update: Dec  1 00:00:00 2026 GMT",
             "\n        Next Update: Dec  8 00:00:00 2026 GMT",
             "\n        Min Revoked Certificate: 0x3e8",
             "\n        Max Revoked Certificate: 0x407",
             "Header Extensions",
             "\n   PackedCRL Body:\n        Segment 0:",
             "\n            First Certificate: 0x3e8",
             "\n            Revocation Bit Map:\n            80000001",
             "Segment Extensions",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    }
}

// The responseBytes carry an unregistered type OID. UnpackResponse returns null but still reports
// that OID's NID, and leaves exactly one error naming the unsupported type.
TEST(ResponseTypes, UnknownTypeIsRefusedWithItsText) {
    ASSERT_TRUE(ocspext::InitOcspExtensions());
    stwtest::TempRoot root;
    platform::crypt::OcspResponsePtr response(ocspext_test::DecodeResponse(
        ocspext_test::WrapResponseBytes(root.path(), "1.3.6.1.4.1.52917.1", "\x05\x00")));
    ASSERT_TRUE(response);
    int type = NID_undef;
    EXPECT_EQ(ocspext::UnpackResponse(response.get(), &type), nullptr);
    EXPECT_EQ(type, OBJ_txt2nid("1.3.6.1.4.1.52917.1"));
    auto errors = ocspext::DrainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(":OCSP_response_get1_bytype:unsupported response type"),
              std::string::npos)
        << errors[0];

    platform::crypt::BioPtr out(BIO_new(BIO_s_mem()));
    // The general printer returns 0 for this type. The PackedCRL printer returns 1 and writes a
    // line for the unknown type and a line saying the response is not a PackedCRL.
    EXPECT_EQ(ocspext::PrintOcspResponse(out.get(), response.get(), 0), 0);
    EXPECT_EQ(ocspext::PrintPackedCrlResponse(out.get(), response.get(), 0), 1);
    char* data = nullptr;
    long length = BIO_get_mem_data(out.get(), &data);
    std::string text(data, static_cast<size_t>(length));
    EXPECT_NE(text.find("Tallowmere Quillet OCSP Response (unknown response type)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    Not Tallowmere PackedCRL response\n"), std::string::npos);
}

// A response created without a basic response has no responseBytes. type keeps its -7 sentinel,
// and one "no response data" error is queued.
TEST(ResponseTypes, NoResponseBytesIsNoResponseData) {
    ASSERT_TRUE(ocspext::InitOcspExtensions());
    platform::crypt::OcspResponsePtr response(
        OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
    int type = -7;
    EXPECT_EQ(ocspext::UnpackResponse(response.get(), &type), nullptr);
    EXPECT_EQ(type, -7);
    auto errors = ocspext::DrainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no response data"), std::string::npos) << errors[0];
}

// NID_undef and the unknown 99999 are absent from the result, which keeps the other two in the
// order given. The value is compared byte for byte with an openssl-encoded SEQUENCE of two OIDs;
// the extension is non-critical and no error is left queued.
TEST(ResponseTypes, AcceptableResponsesListTheTypesInOrder) {
    ASSERT_TRUE(ocspext::InitOcspExtensions());
    stwtest::TempRoot root;
    int types[] = {ocspext::PackedCrlNid(), NID_undef, NID_id_pkix_OCSP_basic, 99999};
    platform::crypt::X509ExtensionPtr extension(ocspext::NewAcceptableResponsesExtension(types, 4));
    ASSERT_TRUE(extension);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension.get())),
              NID_id_pkix_OCSP_acceptableResponses);
    EXPECT_EQ(X509_EXTENSION_get_critical(extension.get()), 0);
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension.get());
    std::string expected = ocspext_test::Genconf(
        root.path(), "accept",
        "asn1=SEQUENCE:list\n[list]\na=OID:1.3.6.1.4.1.52917.5\nb=OID:1.3.6.1.5.5.7.48.1.1\n");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<size_t>(ASN1_STRING_length(value))),
              expected);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(ResponseTypes, NonceCheckByType) {
    ASSERT_TRUE(ocspext::InitOcspExtensions());
    platform::crypt::OcspRequestPtr request(OCSP_REQUEST_new());
    // A null value with length -1 makes OpenSSL add a random nonce of its default length.
    OCSP_request_add1_nonce(request.get(), nullptr, -1);
    platform::crypt::OcspBasicPtr basic(OCSP_BASICRESP_new());
    // The basic response has no nonce, so -1 is returned, as OCSP_check_nonce gives when only the
    // request carries one. PackedCRL reports kNonceNotSupported, and a NID that is no response
    // type gives 0.
    EXPECT_EQ(ocspext::CheckNonceInUnpacked(request.get(), basic.get(), NID_id_pkix_OCSP_basic),
              -1);
    EXPECT_EQ(ocspext::CheckNonceInUnpacked(request.get(), basic.get(), ocspext::PackedCrlNid()),
              ocspext::kNonceNotSupported);
    EXPECT_EQ(ocspext::CheckNonceInUnpacked(request.get(), basic.get(), NID_sha1), 0);
}

}  // namespace
