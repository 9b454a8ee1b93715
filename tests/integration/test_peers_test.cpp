// The shared test PKI and responder must behave as real peers do: every other suite relies on
// what openssl says here.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

// The CA signs both a responder certificate, marked for OCSP signing and exempt from its own
// revocation check, and two leaves; one leaf is then revoked for keyCompromise.
TEST(TestPeers, ResponderAnswersGoodAndRevokedFromTheCaDatabase) {
    stwtest::TempRoot root;
    auto ca = stwtest::TestCa::CreateRoot(root / "ca", "/CN=Peer Test CA/O=Stellwick Tests");
    stwtest::CertSpec responder_spec;
    responder_spec.subject = "/CN=Peer Test Responder";
    responder_spec.ocsp_signing = true;
    responder_spec.ocsp_nocheck = true;
    auto responder_cert = ca.Issue("responder", responder_spec);
    stwtest::CertSpec leaf_spec;
    leaf_spec.subject = "/CN=good.example";
    // serial_hex is written in upper case with its leading zero kept: 0x0AFF gives "0AFF" and 0x80
    // gives "80".
    leaf_spec.serial = 0x0AFF;
    auto good = ca.Issue("good", leaf_spec);
    leaf_spec.subject = "/CN=revoked.example";
    leaf_spec.serial = 0x80;
    // The second leaf takes an EC P-256 key, so the responder is tested with both key kinds.
    leaf_spec.key = stwtest::KeyAlg::EcP256;
    auto revoked = ca.Issue("revoked", leaf_spec);
    ca.Revoke(revoked, "keyCompromise");
    EXPECT_EQ(good.serial_hex, "0AFF");
    EXPECT_EQ(revoked.serial_hex, "80");

    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(ca, responder_cert));
    // -CAfile names the root, so openssl checks the response signature as a real client would
    // before it prints a status for each certificate.
    auto r = stwtest::RunCommand({"openssl", "ocsp", "-issuer", ca.self().cert.string(), "-cert",
                                  good.cert.string(), "-cert", revoked.cert.string(), "-url",
                                  responder.url(), "-CAfile", ca.self().cert.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(good.cert.string() + ": good"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(revoked.cert.string() + ": revoked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Reason: keyCompromise"), std::string::npos) << r.out;

    // The DER CRL's text listing must carry the revoked serial 80.
    auto crl = ca.GenerateCrl("ca");
    std::string text;
    ASSERT_TRUE(
        stwtest::Openssl({"crl", "-inform", "DER", "-in", crl.string(), "-noout", "-text"}, &text));
    EXPECT_NE(text.find("Serial Number: 80"), std::string::npos) << text;
}

}  // namespace
