// The HTTP exchange: exact request bytes, the reply reader, proxies, TLS and the connect time-out,
// each against a real peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>

#include "ocspext/connect_bio.h"
#include "ocspext/http_request.h"
#include "ocspext/ocsp_errors.h"
#include "ocspext/ocsp_objects.h"
#include "tests/ocspext/ocsp_exchange.h"
#include "tests/ocspext/packed_crl_fixture.h"
#include "tests/ocspext/recording_server.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

using ocspext_test::RecordingServer;
using ocspext_test::ReplyMode;
using Clock = std::chrono::steady_clock;

// DER of a request, used to predict the exact body and Content-Length the server must receive.
std::string Der(OCSP_REQUEST* request) {
    unsigned char* der = nullptr;
    int length = i2d_OCSP_REQUEST(request, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// A small, valid OCSPResponse: tryLater without responseBytes.
std::string TryLaterDer() {
    // A null body gives a response that carries only the status.
    platform::crypt::OcspResponsePtr response(
        OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
    unsigned char* der = nullptr;
    int length = i2d_OCSP_RESPONSE(response.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// Wraps a body in a minimal HTTP/1.0 200 head that ends in a blank line.
std::string Ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n" + body;
}

// Empties the OpenSSL error queue into one string. A second call sees only errors raised after the
// first.
std::string AllErrors() {
    std::string all;
    for (const auto& line : ocspext::DrainErrors())
        all += line + "\n";
    return all;
}

// Each test gets its own CA and leaf, and one prepared request that every send in the test reuses.
class HttpRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ocspext::InitOcspExtensions());
        ca_ = std::make_unique<stwtest::TestCa>(
            stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Http Test CA"));
        ca_cert_.reset(ocspext_test::LoadCert(ca_->self().cert));
        stwtest::CertSpec leaf;
        leaf.subject = "/CN=leaf.example";
        leaf_ = ca_->Issue("leaf", leaf);
        leaf_cert_.reset(ocspext_test::LoadCert(leaf_.cert));
        request_ = ocspext_test::MakeRequest(leaf_cert_.get(), ca_cert_.get());
    }

    // Sends the request over the connect BIO to host:port with `path`.
    platform::crypt::OcspResponsePtr Send(const std::string& host, int port,
                                          const std::string& path,
                                          ocspext::HttpExchange* exchange) {
        // Uses ocspext_test::Exchange's defaults for its remaining arguments.
        return ocspext_test::Exchange(host, port, path, request_.get(), exchange);
    }

    stwtest::TempRoot root_;
    std::unique_ptr<stwtest::TestCa> ca_;
    platform::crypt::X509Ptr ca_cert_;
    stwtest::IssuedCert leaf_;
    platform::crypt::X509Ptr leaf_cert_;
    platform::crypt::OcspRequestPtr request_;
};

// With a relative path, the Host header is the connect target with its port. The DER body follows
// the blank line directly.
TEST_F(HttpRequestTest, SendsTheExactRequestBytes) {
    RecordingServer server;
    ASSERT_TRUE(server.Start(Ok(TryLaterDer())));
    ocspext::HttpExchange exchange;
    auto response = Send("127.0.0.1", server.port(), "/ocsp", &exchange);
    ASSERT_TRUE(response) << AllErrors();
    EXPECT_EQ(OCSP_response_status(response.get()), OCSP_RESPONSE_STATUS_TRYLATER);
    EXPECT_EQ(exchange.status, 200);
    std::string der = Der(request_.get());
    EXPECT_EQ(server.Received(),
              "POST /ocsp HTTP/1.0\r\n"
              "Content-Type: application/ocsp-request\r\n"
              "Content-Length: " +
                  std::to_string(der.size()) +
                  "\r\n"
                  "Host: 127.0.0.1:" +
                  std::to_string(server.port()) + "\r\n\r\n" + der);
}

struct HostCase {
    const char* name;
    const char* path;
    const char* credential;
    // Holds each header line with its own CRLF. The test adds the final CRLF that ends the head,
    // so an empty value means no header follows Content-Length.
    const char* expected_head;  // everything after Content-Length
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class HostHeaderTest : public HttpRequestTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostHeaderTest, FollowsTheHostRules) {
    const HostCase& c = GetParam();
    RecordingServer server;
    ASSERT_TRUE(server.Start(Ok(TryLaterDer())));
    ocspext::HttpExchange exchange;
    // A non-empty credential should add a Proxy-Authorization header carrying it, as the
    // ProxyCredential row shows.
    exchange.credential = c.credential;
    auto response = Send("127.0.0.1", server.port(), c.path, &exchange);
    ASSERT_TRUE(response) << AllErrors();
    std::string der = Der(request_.get());
    EXPECT_EQ(server.Received(), std::string("POST ") + c.path +
                                     " HTTP/1.0\r\nContent-Type: application/ocsp-request\r\n"
                                     "Content-Length: " +
                                     std::to_string(der.size()) + "\r\n" + c.expected_head +
                                     "\r\n" + der);
}

// With an absolute path, Host is taken from the URL and not from the connect target. The http
// default port is left out, https gets an explicit :443, a URL that does not parse gets no Host
// header, and a credential adds its line after Host.
INSTANTIATE_TEST_SUITE_P(
    Paths, HostHeaderTest,
    ::testing::Values(
        HostCase{"AbsoluteWithPort", "http://ocsp.example:8080/a/b", "",
                 "Host: ocsp.example:8080\r\n"},
        HostCase{"AbsoluteDefaultPort", "http://ocsp.example/x", "", "Host: ocsp.example\r\n"},
        HostCase{"AbsoluteHttps", "https://secure.example/", "", "Host: secure.example:443\r\n"},
        HostCase{"UnparseableAbsolute", "http://[::1/x", "", ""},
        HostCase{"ProxyCredential", "http://ocsp.example:8080/", "dXNlcjpwYXNz",
                 "Host: ocsp.example:8080\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HttpRequestTest, PortEightyLeavesTheHostAlone) {
    // Port 80 needs root; a loopback address of its own keeps parallel tests apart.
    std::mt19937 random(std::random_device{}());
    // A random 127.x.y.1 address, with x from 20 to 219 and y from 1 to 250, inside the loopback
    // range.
    std::string address = "127." + std::to_string(random() % 200 + 20) + "." +
                          std::to_string(random() % 250 + 1) + ".1";
    RecordingServer server;
    // Binding port 80 can fail without privileges, and the test is then skipped rather than
    // failed.
    if (!server.Start(Ok(TryLaterDer()), ReplyMode::kAnswer, address, 80))
        GTEST_SKIP() << "cannot listen on " << address << ":80";
    ocspext::HttpExchange exchange;
    auto response = Send(address, 80, "/", &exchange);
    ASSERT_TRUE(response) << AllErrors();
    // The Host line ends right after the address, with no ":80".
    EXPECT_NE(server.Received().find("\r\nHost: " + address + "\r\n\r\n"), std::string::npos);
}

TEST_F(HttpRequestTest, RefusesLineBreaksInTheHead) {
    RecordingServer server;
    ASSERT_TRUE(server.Start(Ok(TryLaterDer())));
    // In the first round the line break sits in the path with an empty credential, and in the
    // second it sits in the credential with a clean path. Both sends must fail with an
    // invalid-argument error.
    for (const char* credential : {"", "dXNl\r\nX-Injected: 1"}) {
        ocspext::HttpExchange exchange;
        exchange.credential = credential;
        std::string path = *credential == '\0' ? "/a\r\nX-Injected: 1" : "/a";
        auto response = Send("127.0.0.1", server.port(), path, &exchange);
        EXPECT_FALSE(response);
        EXPECT_NE(AllErrors().find("passed invalid argument"), std::string::npos);
    }
}

// Status is what exchange.status must hold afterwards; 0 is expected where no status code can be
// read.
struct ReplyCase {
    const char* name;
    std::string reply;
    int status;
    const char* error;  // expected in the drained queue; empty: a response is expected
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyTest : public HttpRequestTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, ReadsTheReply) {
    const ReplyCase& c = GetParam();
    RecordingServer server;
    ASSERT_TRUE(server.Start(c.reply));
    ocspext::HttpExchange exchange;
    auto response = Send("127.0.0.1", server.port(), "/", &exchange);
    EXPECT_EQ(exchange.status, c.status);
    std::string errors = AllErrors();
    // An empty expected error means the reply must decode into a response.
    if (*c.error == '\0') {
        EXPECT_TRUE(response) << errors;
    } else {
        EXPECT_FALSE(response);
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

// Bare LF line endings are accepted. The 404 reason appears in the error without its trailing
// space and tab. A head without a blank line, a status line without a code, an empty reply, bytes
// after the DER, and a body of kMaxHttpResponseBytes bytes each fail with the error their row
// names.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"Ok", Ok(TryLaterDer()), 200, ""},
        ReplyCase{"BareNewlines", "HTTP/1.1 200 OK\nX: y\n\n" + TryLaterDer(), 200, ""},
        ReplyCase{"NotFound", "HTTP/1.0 404 Not Found \t\r\n\r\n", 404,
                  "OCSP_sendreq_bio:server response error:Code=404,Reason=Not Found\n"},
        ReplyCase{"NoBlankLine", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n", 200, "no content"},
        ReplyCase{"NoStatus", "HTTP/1.0 OK\r\n\r\n", 0, "server response parse error"},
        ReplyCase{"Nothing", "", 0, "server response parse error"},
        ReplyCase{"TrailingBytes", Ok(TryLaterDer() + "xx"), 200, "nested asn1 error"},
        ReplyCase{"TooLarge", Ok(std::string(ocspext::kMaxHttpResponseBytes, 'x')), 200,
                  "response too large"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The connection is reset after the 407 head. The status must still land in the exchange and in
// the error text.
TEST_F(HttpRequestTest, ResetAfterTheStatusLineStillReportsTheStatus) {
    RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
                             ReplyMode::kResetAfterReply));
    ocspext::HttpExchange exchange;
    EXPECT_FALSE(Send("127.0.0.1", server.port(), "http://ocsp.example/", &exchange));
    EXPECT_EQ(exchange.status, 407);
    EXPECT_NE(AllErrors().find("Code=407"), std::string::npos);
}

// The drip-fed 200-byte body is cut off by the 800 ms overall deadline.
TEST_F(HttpRequestTest, OverallDeadlineEndsADrippingReply) {
    RecordingServer server;
    ASSERT_TRUE(server.Start(Ok(std::string(200, 'x')), ReplyMode::kDrip));
    ocspext::HttpExchange exchange;
    exchange.deadline = std::chrono::milliseconds(800);
    EXPECT_FALSE(Send("127.0.0.1", server.port(), "/", &exchange));
    EXPECT_NE(AllErrors().find("exchange timed out"), std::string::npos);
}

// Called directly to pass the 1500 ms time-out. The false argument matches the value the TLS tests
// set to true.
TEST_F(HttpRequestTest, SilentPeerEndsAfterTheTimeout) {
    RecordingServer server;
    ASSERT_TRUE(server.Start("", ReplyMode::kSilent));
    ocspext::HttpExchange exchange;
    auto start = Clock::now();
    auto response = ocspext_test::Exchange("127.0.0.1", server.port(), "/", request_.get(),
                                           &exchange, false, 1500);
    auto waited = Clock::now() - start;
    EXPECT_FALSE(response);
    EXPECT_EQ(exchange.status, 0);
    EXPECT_NE(AllErrors().find("server response parse error"), std::string::npos);
    // One wait of the time-out, not the default 5 s nor forever.
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
}

TEST_F(HttpRequestTest, ClosedPortFailsAtOnce) {
    // A free port with no listener, so the connect is refused well within the 30 s time-out.
    int port = stwtest::FreeTcpPort();
    platform::crypt::BioPtr bio =
        ocspext::NewResponderBio("127.0.0.1", std::to_string(port), false, 30000);
    ASSERT_TRUE(bio);
    auto start = Clock::now();
    EXPECT_LE(BIO_do_connect(bio.get()), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(AllErrors().find("connect error"), std::string::npos);
}

TEST_F(HttpRequestTest, ConnectBioControls) {
    // The true flag puts an SSL BIO in front of the connect BIO. The hostname and port must still
    // be readable through that chain.
    platform::crypt::BioPtr bio = ocspext::NewResponderBio("ocsp.example", "8080", true, 100);
    ASSERT_TRUE(bio);
    // Through the SSL BIO in front, as the Host header reads them.
    EXPECT_STREQ(BIO_get_conn_hostname(bio.get()), "ocsp.example");
    EXPECT_STREQ(BIO_get_conn_port(bio.get()), "8080");
    EXPECT_EQ(ocspext::SetConnectTimeout(bio.get(), 0), 1);
    // A bare BIO of the custom method has no hostname, so its connect fails. The queue is cleared
    // so the error does not reach later tests.
    platform::crypt::BioPtr plain(BIO_new(ocspext::ConnectBioMethod()));
    EXPECT_STREQ(BIO_method_name(plain.get()), "socket connect");
    EXPECT_EQ(BIO_get_conn_hostname(plain.get()), nullptr);
    EXPECT_LE(BIO_do_connect(plain.get()), 0);
    ERR_clear_error();
}

class ProxyTest : public HttpRequestTest {
  protected:
    // The proxy accepts the user "user" with the password "pass".
    bool StartProxy() { return proxy_.Start(root_.path(), "user", "pass"); }
    stwtest::BasicAuthProxy proxy_;
};

TEST_F(ProxyTest, PostsTheAbsoluteUrlWithBasicCredentials) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=Proxy Test Responder";
    spec.ocsp_signing = true;
    spec.ocsp_nocheck = true;
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, ca_->Issue("responder", spec)));
    ASSERT_TRUE(StartProxy()) << proxy_.process().output();

    ocspext::HttpExchange exchange;
    exchange.credential = "dXNlcjpwYXNz";  // user:pass
    // The proxy's port is the connect target and the responder's URL is the path, so the request
    // line carries the absolute URL.
    auto response = Send("127.0.0.1", proxy_.port(), responder.url(), &exchange);
    ASSERT_TRUE(response) << AllErrors();
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(OCSP_response_status(response.get()), OCSP_RESPONSE_STATUS_SUCCESSFUL);

    // tinyproxy asks for credentials with 407 and turns wrong ones away with 401.
    struct Refusal {
        const char* credential;
        int status;
    } refusals[] = {{"", 407}, {"dXNlcjp3cm9uZw==", 401}};  // none, user:wrong
    for (const auto& refusal : refusals) {
        ocspext::HttpExchange refused;
        refused.credential = refusal.credential;
        EXPECT_FALSE(Send("127.0.0.1", proxy_.port(), responder.url(), &refused));
        EXPECT_EQ(refused.status, refusal.status) << refusal.credential;
        EXPECT_NE(AllErrors().find("Code=" + std::to_string(refusal.status)), std::string::npos);
    }
}

TEST_F(HttpRequestTest, HttpsThroughSocatInFrontOfTheResponder) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=Tls Test Responder";
    spec.ocsp_signing = true;
    spec.ocsp_nocheck = true;
    stwtest::OcspResponder responder;
    ASSERT_TRUE(responder.Start(*ca_, ca_->Issue("responder", spec)));
    // The spec is reset so the TLS certificate carries none of the responder's OCSP settings.
    spec = {};
    spec.subject = "/CN=localhost";
    auto tls = ca_->Issue("tls", spec);
    int port = stwtest::FreeTcpPort();
    stwtest::ChildProcess socat;
    // socat terminates TLS with the localhost certificate, asks no client certificate, and
    // forwards each connection in plain TCP to the responder.
    ASSERT_TRUE(socat.Start({"socat", "-d", "-d",
                             "OPENSSL-LISTEN:" + std::to_string(port) +
                                 ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                 tls.cert.string() + ",key=" + tls.key.string(),
                             "TCP:127.0.0.1:" + std::to_string(responder.port())}));
    // With -d -d, socat reports "listening on" once it is ready to accept, so the exchange does
    // not race its start-up.
    ASSERT_TRUE(socat.WaitForOutput("listening on", std::chrono::seconds(30))) << socat.output();

    ocspext::HttpExchange exchange;
    auto response = ocspext_test::Exchange("127.0.0.1", port, "/", request_.get(), &exchange, true);
    ASSERT_TRUE(response) << AllErrors();
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(OCSP_response_status(response.get()), OCSP_RESPONSE_STATUS_SUCCESSFUL);
}

TEST_F(HttpRequestTest, HttpsSendsTheHostNameAndToleratesAnAbruptClose) {
    stwtest::CertSpec spec;
    spec.subject = "/CN=localhost";
    auto tls = ca_->Issue("tls", spec);
    auto reply = root_ / "reply.bin";
    stwtest::WriteFileBytes(reply, Ok(TryLaterDer()));
    auto script = root_ / "abrupt_tls.py";
    // Python's ssl module closes without close_notify unless asked to unwrap.
    stwtest::WriteFileBytes(script, R"(import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
ctx.sni_callback = lambda sock, name, context: print('sni', name, flush=True)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print('port', listener.getsockname()[1], flush=True)
reply = open(sys.argv[3], 'rb').read()
conn = ctx.wrap_socket(listener.accept()[0], server_side=True)
data = b''
while b'\r\n\r\n' not in data:
    data += conn.recv(4096)
conn.sendall(reply)
conn.close()
print('closed', flush=True)
)");
    stwtest::ChildProcess server;
    // Debian's interpreter, not a PATH shim that may take seconds to start under load.
    ASSERT_TRUE(server.Start({"/usr/bin/python3", "-u", script.string(), tls.cert.string(),
                              tls.key.string(), reply.string()}));
    // The second wait makes sure the newline after the port number has arrived, so stoi reads the
    // whole number after "port ".
    ASSERT_TRUE(server.WaitForOutput("port ", std::chrono::seconds(30))) << server.output();
    ASSERT_TRUE(server.WaitForOutput("\n", std::chrono::seconds(30)));
    int port = std::stoi(server.output().substr(server.output().find("port ") + 5));

    ocspext::HttpExchange exchange;
    // Connecting by the name localhost should send it as SNI, which the script prints. The
    // exchange must still succeed after the server closes without close_notify.
    auto response = ocspext_test::Exchange("localhost", port, "/", request_.get(), &exchange, true);
    ASSERT_TRUE(response) << AllErrors() << server.output();
    EXPECT_EQ(OCSP_response_status(response.get()), OCSP_RESPONSE_STATUS_TRYLATER);
    // Gives the script time to finish; the wait's result is not checked.
    server.WaitForOutput("closed", std::chrono::seconds(5));
    EXPECT_NE(server.output().find("sni localhost"), std::string::npos) << server.output();
}

}  // namespace
