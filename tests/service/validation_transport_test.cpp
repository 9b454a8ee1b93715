// The OCSP client's transports and request forms against real peers: tinyproxy with Basic
// credentials, socat TLS in front of a responder, a silent peer, recorded and replayed exchanges.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <regex>
#include <thread>

#include "engine/validation/validation_cache.h"
#include "messages/message_ids.h"
#include "ocspext/ocsp_objects.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/private_key.h"
#include "tests/ocspext/packed_crl_fixture.h"
#include "tests/ocspext/recording_server.h"
#include "tests/service/driver_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_servers.h"

namespace engine_test {
namespace {

using namespace engine::result_flags;

// Builds a complete HTTP/1.0 reply with the OCSP content type, and Content-Length counts the bytes
// of the body: a 3-byte body gives "Content-Length: 3". The replay tests use it to send recorded
// DER answers back unchanged.
std::string HttpReply(const std::string& status_line, const std::string& body) {
    return "HTTP/1.0 " + status_line +
           "\r\nContent-Type: application/ocsp-response\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Returns everything after the first blank line, which ends the headers: "POST / HTTP/1.0\r\nHost:
// x\r\n\r\nAB" gives "AB". Text without a blank line gives an empty string, so a request that was
// never received yields an empty DER file.
std::string Body(const std::string& http) {
    size_t end = http.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : http.substr(end + 4);
}

// Adds a Basic-authenticating proxy to the driver fixture; only the test that calls StartProxy
// runs it.
class TransportTest : public DriverTest {
  protected:
    // The proxy accepts only the credential user/pass, so UseProxy must be given that same pair
    // for a request to get through.
    bool StartProxy() { return proxy_.Start(root_.path(), "user", "pass"); }
    // Each call sets all four proxy fields, so a second call on the same settings fully replaces
    // the first credential.
    void UseProxy(settings::Settings& settings, int port, const std::u16string& name,
                  const std::u16string& password) {
        settings.SetUseProxy(true);
        settings.SetProxyHost(u"127.0.0.1");
        settings.SetProxyPort(static_cast<uint32_t>(port));
        settings.SetProxyName(name);
        settings.SetProxyPassword(password);
    }
    stwtest::BasicAuthProxy proxy_;
};

TEST_F(TransportTest, ThroughTinyproxyWithBasicCredentials) {
    auto leaf = Leaf("leaf");
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    ASSERT_TRUE(StartProxy()) << proxy_.process().output();

    settings::Settings settings;
    MapResponder(settings, responder.url());
    // A cache life of 0 keeps the good answer from being reused, so the refused run below must
    // reach the proxy itself.
    settings.SetMaxCacheLife(0);
    UseProxy(settings, proxy_.port(), u"user", u"pass");
    auto good = Run(leaf, settings);
    EXPECT_EQ(good.result.code, engine::kResultGood) << good.result.flags;

    // No credential: the proxy asks for one with 407, a proxy error.
    UseProxy(settings, proxy_.port(), u"user", u"");
    auto refused = Run(leaf, settings);
    EXPECT_EQ(refused.result.code, engine::kResultError);
    EXPECT_EQ(refused.result.flags, kProxyError);
    EXPECT_TRUE(log_.Has(stelltext::msg::kHttpError));
}

TEST_F(TransportTest, ProxyGetsTheAbsoluteUrlAndTheCredentialAndA407IsAProxyError) {
    auto leaf = Leaf("leaf");
    ocspext_test::RecordingServer proxy;
    // A RecordingServer plays the proxy: it records the request and answers every request with
    // 407.
    ASSERT_TRUE(proxy.Start("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"));
    settings::Settings settings;
    MapResponder(settings, "https://ocsp.example:8443/status");
    // With unknown answers not turned into errors, the kResultError below can only come from the
    // proxy failure.
    settings.SetTreatUnknownAsError(false);
    UseProxy(settings, proxy.port(), u"user", u"wrong");
    auto outcome = Run(leaf, settings);
    std::string sent = proxy.Received();
    // An https responder is reached through the proxy by a plain POST of its absolute URL.
    EXPECT_EQ(sent.rfind("POST https://ocsp.example:8443/status HTTP/1.0\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("Host: ocsp.example:8443\r\n"), std::string::npos);
    // The Basic credential is the Base64 of "name:password", here "user:wrong".
    EXPECT_NE(sent.find("Proxy-Authorization: Basic " + Base64("user:wrong") + "\r\n"),
              std::string::npos);
    EXPECT_EQ(outcome.result.code, engine::kResultError);
    EXPECT_EQ(outcome.result.flags, kProxyError);
    // A proxy error reaches the caller as CRYPT_E_REVOKED, unlike the network error in
    // StalledConnectTest, which gives CRYPT_E_NO_REVOCATION_CHECK.
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_REVOKED);
}

TEST_F(TransportTest, ProxySwitchedOnWithoutHost) {
    auto leaf = Leaf("leaf");
    settings::Settings settings;
    MapResponder(settings, DeadUrl());
    // The proxy is switched on but has no host or port, so the run must fail as a proxy error and
    // not as a failure to reach the dead responder.
    settings.SetUseProxy(true);
    auto outcome = Run(leaf, settings);
    EXPECT_EQ(outcome.result.flags, kProxyError);
    EXPECT_TRUE(log_.Has(stelltext::msg::kProxyMissing));
}

TEST_F(TransportTest, HttpsThroughSocatInFrontOfTheResponder) {
    auto leaf = Leaf("leaf");
    // The TLS certificate comes from the test CA, with the subject localhost, for socat to
    // present.
    stwtest::CertSpec spec;
    spec.subject = "/CN=localhost";
    auto tls = ca_->Issue("tls", spec);
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, Responder("responder", true)));
    int port = stwtest::FreeTcpPort();
    stwtest::ChildProcess socat;
    // socat ends TLS with that certificate and forwards plain TCP to the responder. fork serves
    // each connection in a child, verify=0 asks for no client certificate, and "-d -d" makes socat
    // log the line that the next step waits for.
    ASSERT_TRUE(socat.Start({"socat", "-d", "-d",
                             "OPENSSL-LISTEN:" + std::to_string(port) +
                                 ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                 tls.cert.string() + ",key=" + tls.key.string(),
                             "TCP:127.0.0.1:" + std::to_string(responder.port())}));
    // Waiting for "listening on" keeps the client from connecting before socat has bound its port.
    ASSERT_TRUE(socat.WaitForOutput("listening on", std::chrono::seconds(10))) << socat.output();
    settings::Settings settings;
    MapResponder(settings, "https://127.0.0.1:" + std::to_string(port) + "/");
    auto outcome = Run(leaf, settings);
    EXPECT_EQ(outcome.result.code, engine::kResultGood) << outcome.result.flags;
}

TEST_F(TransportTest, SilentResponderEndsAfterTheSocketTimeout) {
    auto leaf = Leaf("leaf");
    ocspext_test::RecordingServer silent;
    // The silent server accepts the connection and never answers, so only the socket timeout can
    // end the exchange.
    ASSERT_TRUE(silent.Start("", ocspext_test::ReplyMode::kSilent));
    settings::Settings settings;
    MapResponder(settings, "http://127.0.0.1:" + std::to_string(silent.port()) + "/");
    // A short timeout keeps the test quick, and the result shows a missing answer is an error even
    // with unknown-as-error off.
    settings.SetSocketTimeout(500);
    settings.SetTreatUnknownAsError(false);
    auto outcome = Run(leaf, settings);
    EXPECT_EQ(outcome.result.code, engine::kResultError);
    EXPECT_EQ(outcome.result.flags, kNoResponse);
}

// A connect that is still in progress when it starts and then fails is a network error, like
// one refused at once: the same fault never gives two answers.
struct StalledConnectCase {
    // The label gtest uses as the parameter's test name.
    const char* name;
    bool refuse_later;  // the listener goes while the connect waits (else it never completes)
};

class StalledConnectTest : public TransportTest,
                           public ::testing::WithParamInterface<StalledConnectCase> {};

TEST_P(StalledConnectTest, IsANetworkError) {
    auto leaf = Leaf("leaf");
    stwtest::FullQueueServer server;
    ASSERT_NE(server.port(), 0);
    settings::Settings settings;
    MapResponder(settings, server.url());
    // The RefusedWhileConnecting case gets a long timeout, so its failure must come from the
    // listener closing after about 300 ms and not from the timeout. The NeverAccepted case can
    // only end through its 1500 timeout.
    settings.SetSocketTimeout(GetParam().refuse_later ? 20000 : 1500);
    settings.SetTreatUnknownAsError(false);
    std::thread closer;
    if (GetParam().refuse_later) {
        // The thread holds the server by reference and is joined before the server goes out of
        // scope.
        closer = std::thread([&server] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            server.CloseListener();
        });
    }
    auto outcome = Run(leaf, settings);
    // A joinable std::thread that is destroyed calls std::terminate, so the thread must be joined
    // whenever it was started.
    if (closer.joinable())
        closer.join();
    // Both cases give the same result: unknown, a network error and CRYPT_E_NO_REVOCATION_CHECK.
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_EQ(outcome.result.flags, kNetworkError);
    EXPECT_EQ(outcome.status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
}

// The name generator uses each case's label, so test names read, for example,
// "Connects/StalledConnectTest.IsANetworkError/NeverAccepted".
INSTANTIATE_TEST_SUITE_P(Connects, StalledConnectTest,
                         ::testing::Values(StalledConnectCase{"RefusedWhileConnecting", true},
                                           StalledConnectCase{"NeverAccepted", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Fields of `openssl asn1parse` output lines: offset, header length, length.
struct Element {
    // offset is where the element's first byte sits in the file, header is the length of its tag
    // and length bytes, and length is the length of its content.
    size_t offset, header, length;
};
// Runs openssl asn1parse and keeps, in output order, each line that matches. The label is
// "d=<depth> <type>": "    4:d=1  hl=4 l= 300 cons: SEQUENCE" gives label "d=1 SEQUENCE" and
// Element{4, 4, 300}. Lines that do not match are dropped, so a failed parse yields an empty
// vector.
std::vector<std::pair<std::string, Element>> Parse(const std::filesystem::path& der) {
    stwtest::CommandResult parsed =
        stwtest::RunCommand({"openssl", "asn1parse", "-inform", "DER", "-in", der.string()});
    std::vector<std::pair<std::string, Element>> elements;
    // The groups are offset, depth, header length and content length, then everything after the
    // "prim:" or "cons:" tag.
    std::regex line(R"(\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+\w+:\s*(.*))");
    std::smatch m;
    std::istringstream in(parsed.out);
    for (std::string text; std::getline(in, text);) {
        if (std::regex_match(text, m, line)) {
            elements.push_back({"d=" + m[2].str() + " " + m[5].str(),
                                {std::stoul(m[1]), std::stoul(m[3]), std::stoul(m[4])}});
        }
    }
    return elements;
}

TEST_F(TransportTest, SignedRequestVerifiesWithTheSignersKey) {
    auto leaf = Leaf("leaf");
    // The only certificate in "My" with a usable key is picked and recorded in the snapshot.
    auto signer = Leaf("request signer");
    // The signing key is looked for among the local machine's "My" certificates, so the signer is
    // added there with write access.
    auto my =
        platform::crypt::CertStore::OpenSystem(u"My", platform::crypt::StoreLocation::kLocalMachine,
                                               platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(my.ok());
    auto stored = my->Add(LoadCertificate(signer));
    ASSERT_TRUE(stored.ok());
    // The PEM key is read through a memory BIO and attached to the stored certificate;
    // StorePrivateKey returns 0 on success.
    std::string key_pem = stwtest::ReadFileBytes(signer.key);
    platform::crypt::BioPtr key_bio(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(platform::crypt::StorePrivateKey(stored.value(), key), 0u);
    EVP_PKEY_free(key);

    ocspext_test::RecordingServer responder;
    // Only the request matters here, so the responder answers 500 and the run's result is ignored.
    ASSERT_TRUE(responder.Start("HTTP/1.0 500 Nope\r\n\r\n"));
    settings::Settings settings;
    MapResponder(settings, "http://127.0.0.1:" + std::to_string(responder.port()) + "/");
    settings.SetEnableRequestSigning(true);
    Run(leaf, settings);
    EXPECT_TRUE(log_.Has(stelltext::msg::kSigningCertAutoSet));

    auto request = root_ / "request.der";
    stwtest::WriteFileBytes(request, Body(responder.Received()));
    // openssl prints the request's signature algorithm and the certificate it carries; both must
    // show SHA-1 with RSA and the signer's subject.
    stwtest::CommandResult text =
        stwtest::RunCommand({"openssl", "ocsp", "-reqin", request.string(), "-req_text"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Subject: CN=request signer"), std::string::npos) << text.out;

    // The tbsRequest is the second element, the signature the BIT STRING under [0].
    auto elements = Parse(request);
    ASSERT_GE(elements.size(), 2u);
    std::string bytes = stwtest::ReadFileBytes(request);
    // Element 0 is the outer OCSPRequest SEQUENCE, so element 1 is tbsRequest. Its header plus
    // content is exactly the bytes that were signed: offset 4, hl 4 and l 300 give 304 bytes taken
    // from offset 4.
    const Element& tbs = elements[1].second;
    stwtest::WriteFileBytes(root_ / "tbs.der", bytes.substr(tbs.offset, tbs.header + tbs.length));
    std::string signature;
    // Only the signature's BIT STRING sits at depth 3 in this request layout, and the loop keeps
    // the last match.
    for (const auto& [label, element] : elements) {
        if (label.rfind("d=3 BIT STRING", 0) == 0)
            signature = bytes.substr(element.offset + element.header + 1, element.length - 1);
    }
    ASSERT_FALSE(signature.empty());
    stwtest::WriteFileBytes(root_ / "signature.bin", signature);
    stwtest::CommandResult pub =
        stwtest::RunCommand({"openssl", "x509", "-in", signer.cert.string(), "-pubkey", "-noout"});
    stwtest::WriteFileBytes(root_ / "pub.pem", pub.out);
    // openssl dgst checks the SHA-1 RSA signature over tbs.der with the signer's public key and
    // prints "Verified OK" on success.
    stwtest::CommandResult verified = stwtest::RunCommand(
        {"openssl", "dgst", "-sha1", "-verify", (root_ / "pub.pem").string(), "-signature",
         (root_ / "signature.bin").string(), (root_ / "tbs.der").string()});
    EXPECT_NE(verified.out.find("Verified OK"), std::string::npos) << verified.out << verified.err;
}

// Nothing in the store has a usable key, so signing is asked for but cannot happen. Both log
// messages appear, and the request must carry no signature.
TEST_F(TransportTest, SigningOnWithoutAnyUsableCertificateSendsUnsigned) {
    auto leaf = Leaf("leaf");
    ocspext_test::RecordingServer responder;
    ASSERT_TRUE(responder.Start("HTTP/1.0 500 Nope\r\n\r\n"));
    settings::Settings settings;
    MapResponder(settings, "http://127.0.0.1:" + std::to_string(responder.port()) + "/");
    settings.SetEnableRequestSigning(true);
    Run(leaf, settings);
    EXPECT_TRUE(log_.Has(stelltext::msg::kSigningCertNotSpecified));
    EXPECT_TRUE(log_.Has(stelltext::msg::kSigningCertNotFound));
    auto request = root_ / "request.der";
    stwtest::WriteFileBytes(request, Body(responder.Received()));
    stwtest::CommandResult text =
        stwtest::RunCommand({"openssl", "ocsp", "-reqin", request.string(), "-req_text"});
    EXPECT_EQ(text.out.find("Signature Algorithm"), std::string::npos) << text.out;
}

TEST_F(TransportTest, ResponseWithoutTheRequestedNonce) {
    auto leaf = Leaf("leaf");
    // A real answer fetched without a nonce, replayed to a request that carries one.
    stwtest::OcspResponder live;
    ASSERT_TRUE(live.Start(*ca_, Responder("responder", true)));
    auto reply = root_ / "reply.der";
    // openssl fetches a real answer without a nonce. -noverify skips openssl's own check of the
    // answer, and -respout saves the DER.
    ASSERT_TRUE(stwtest::Openssl({"ocsp", "-issuer", ca_->self().cert.string(), "-cert",
                                  leaf.cert.string(), "-url", live.url(), "-no_nonce", "-respout",
                                  reply.string(), "-noverify"}));
    ocspext_test::RecordingServer replay;
    // The recorded bytes are replayed as they are to a client that now sends a nonce, so the nonce
    // it asked for is missing from the answer.
    ASSERT_TRUE(replay.Start(HttpReply("200 OK", stwtest::ReadFileBytes(reply))));
    settings::Settings settings;
    MapResponder(settings, "http://127.0.0.1:" + std::to_string(replay.port()) + "/");
    settings.SetEnableNonce(true);
    settings.SetTreatUnknownAsError(false);
    auto outcome = Run(leaf, settings);
    // A missing nonce makes the result unknown and not good, flagged kNonceFailed.
    EXPECT_EQ(outcome.result.code, engine::kResultUnknown);
    EXPECT_EQ(outcome.result.flags, kNonceFailed);
    EXPECT_TRUE(log_.Has(stelltext::msg::kNonceNotReceived));
}

TEST_F(TransportTest, PackedCrlAnswerNeedsNoNonce) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=packed leaf/O=Stellwick";
    // The serial 5000 matches the PackedCRL's first_certificate, so the leaf falls inside the
    // range the segment covers.
    spec.serial = 5000;
    auto leaf = ca_->Issue("packed", spec);
    // The OCSP extension objects must be registered before a PackedCRL is built or wrapped.
    ASSERT_TRUE(ocspext::InitOcspExtensions());
    ocspext_test::PackedCrlSpec packed;
    packed.issuer_subject = "/CN=Validation Test Root/O=Stellwick";
    // The issuer and the authority are the same subject, and the CA's own key signs the segment.
    packed.authority_subject = packed.issuer_subject;
    packed.signing_key = ca_->self().key;
    packed.first_certificate = "5000";
    packed.bitmap = "FORMAT:HEX,BITSTRING:00";
    // Its thisUpdate is fixed in the past: only a nextUpdate keeps it current.
    packed.next_update = "20491231000000Z";
    std::string body = ocspext_test::BuildPackedCrl(root_.path(), packed);
    ASSERT_FALSE(body.empty());
    // The segment is wrapped as an OCSP response whose response type is the PackedCRL OID.
    std::string response =
        ocspext_test::WrapResponseBytes(root_.path(), ocspext::kPackedCrlResponseOid, body);
    ocspext_test::RecordingServer replay;
    ASSERT_TRUE(replay.Start(HttpReply("200 OK", response)));

    settings::Settings settings;
    MapResponder(settings, "http://127.0.0.1:" + std::to_string(replay.port()) + "/");
    // Nonces are on, yet the PackedCRL answer carries none; it is still accepted and
    // kPackedCrlNoNonce is logged.
    settings.SetEnableNonce(true);
    // The CA as a trusted VA: its PackedCRL is believed after the segment signature check.
    std::string ca_der = stwtest::ReadFileBytes(ca_->self().der);
    settings.Edit().AddTrustedVA(settings::CertBlob(ca_der.begin(), ca_der.end()));
    auto outcome = Run(leaf, settings);
    EXPECT_EQ(outcome.result.code, engine::kResultGood) << outcome.result.flags;
    EXPECT_EQ(outcome.result.flags, kPackedCrl);
    EXPECT_TRUE(log_.Has(stelltext::msg::kPackedCrlNoNonce));
    EXPECT_TRUE(log_.Has(stelltext::msg::kPackedCrlResponse));
    EXPECT_EQ(validator_.cache().size(), 0u)
        << "an answer without the nonce asked for is not kept for anyone";
}

}  // namespace
}  // namespace engine_test
