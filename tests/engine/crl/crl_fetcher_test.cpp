// CRL downloads against real peers on loopback: a Python HTTP server, tinyproxy with Basic
// credentials and a private slapd.
#include "engine/crl/crl_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "engine/crl/crl_index.h"
#include "engine/crl/http_crl_fetcher.h"
#include "engine/crl/ldap_crl_fetcher.h"
#include "platform/text.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace fs = std::filesystem;
using engine::CRLFetchLimits;
using engine::CRLFetchOptions;
using engine::FileTime;
using engine::FileTimeFromUnix;

namespace {

// Seconds since the Unix epoch, used both as the modification time set on the served files and as
// the time every fetcher is expected to report back.
constexpr int64_t kPublished = 1767268800;  // 2026-01-01 12:00:00 UTC
// The LDAP modifyTimestamp given to the directory; the LDAP test compares the time read back with
// FileTimeFromUnix(kPublished), so both constants must name the same instant.
constexpr const char* kPublishedLdap = "20260101120000Z";
// Far below the peers' own stalls (60 s and more), far above any loopback answer.
constexpr auto kHangBound = std::chrono::seconds(30);

// FileTime is compared field by field, so both halves must match exactly.
bool SameTime(FileTime a, FileTime b) {
    return a.low == b.low && a.high == b.high;
}

// Test URLs are written in UTF-8 and converted because CreateCRLFetcher takes UTF-16 text;
// defaulted options and limits give a direct connection with the library's standard bounds.
std::unique_ptr<engine::CRLFetcher> Fetcher(const std::string& url,
                                            const CRLFetchOptions& options = {},
                                            const CRLFetchLimits& limits = {}) {
    return engine::CreateCRLFetcher(platform::Utf8ToUtf16(url), options, limits);
}

class CrlFetcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // One serial is recorded as revoked so the CRL has a non-empty list; both its DER file and
        // the PEM copy are served from www_ under fixed names.
        auto ca = stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Fetch Test CA");
        ca.RecordRevoked("0ABC");
        crl_ = ca.GenerateCrl("ca");
        fs::create_directories(www_);
        fs::copy_file(crl_, www_ / "ca.crl");
        fs::copy_file(ca.dir() / "ca.crl.pem", www_ / "ca.pem");
        // Setting both mtimes to kPublished lets the tests compare the time the server reports
        // with a known value.
        Publish("ca.crl", kPublished);
        Publish("ca.pem", kPublished);
    }

    void Publish(const std::string& name, int64_t when) {
        // touch -d "@<seconds>" sets the file's modification time from a Unix time, which the HTTP
        // peer serves as the document date.
        ASSERT_EQ(
            stwtest::RunCommand({"touch", "-d", "@" + std::to_string(when), (www_ / name).string()})
                .exit_code,
            0);
    }

    stwtest::TempRoot root_;
    fs::path crl_;
    // These initialisers use root_, so root_ must stay declared before them; members are built in
    // declaration order.
    fs::path www_ = root_ / "www";
    fs::path dest_ = root_ / "download.crl";
};

TEST_F(CrlFetcherTest, HttpDownloadSendsTheRequestAndKeepsTheDate) {
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www_));
    auto fetcher = Fetcher(server.Url("ca.crl"));
    ASSERT_TRUE(fetcher);
    FileTime remote;
    // Open fills remote with the peer's date for the document, which must equal the mtime set in
    // SetUp.
    ASSERT_TRUE(fetcher->Open(&remote));
    EXPECT_TRUE(SameTime(remote, FileTimeFromUnix(kPublished)));
    ASSERT_TRUE(fetcher->DownloadTo(dest_));
    EXPECT_EQ(stwtest::ReadFileBytes(dest_), stwtest::ReadFileBytes(crl_));
    // The downloaded file must also load as a CRL, not only match byte for byte.
    EXPECT_TRUE(engine::CRLIndex::Open(dest_));

    auto& peer = server.process();
    // The HTTP peer echoes each request line and header to its output, so the test can check what
    // the fetcher sent.
    EXPECT_TRUE(peer.WaitForOutput("REQUEST GET /ca.crl HTTP/1.0", std::chrono::seconds(5)));
    EXPECT_TRUE(
        peer.WaitForOutput("HEADER User-Agent: STWK_CRLUPDATETHREAD", std::chrono::seconds(5)));
    EXPECT_TRUE(peer.WaitForOutput("HEADER Accept: */*", std::chrono::seconds(5)));
    EXPECT_TRUE(peer.WaitForOutput("HEADER Pragma: no-cache", std::chrono::seconds(5)));
}

TEST_F(CrlFetcherTest, HttpCopyThatIsNotNewerIsRecognised) {
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www_));
    // IsNotNewer is true when the remote copy is no later than the given time: equal or an earlier
    // remote date counts, a later remote date or a zero FileTime does not.
    EXPECT_TRUE(Fetcher(server.Url("ca.crl"))->IsNotNewer(FileTimeFromUnix(kPublished)));
    EXPECT_TRUE(Fetcher(server.Url("ca.crl"))->IsNotNewer(FileTimeFromUnix(kPublished + 60)));
    EXPECT_FALSE(Fetcher(server.Url("ca.crl"))->IsNotNewer(FileTimeFromUnix(kPublished - 1)));
    EXPECT_FALSE(Fetcher(server.Url("ca.crl"))->IsNotNewer(FileTime{}));
    // Moving the served file's date an hour forward makes the same local time stale again.
    Publish("ca.crl", kPublished + 3600);
    EXPECT_FALSE(Fetcher(server.Url("ca.crl"))->IsNotNewer(FileTimeFromUnix(kPublished)));
}

// The served file is PEM, yet the stored file must equal the DER CRL byte for byte.
TEST_F(CrlFetcherTest, HttpPemIsStoredAsDer) {
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www_));
    ASSERT_TRUE(Fetcher(server.Url("ca.pem"))->DownloadTo(dest_));
    EXPECT_EQ(stwtest::ReadFileBytes(dest_), stwtest::ReadFileBytes(crl_));
}

TEST_F(CrlFetcherTest, HttpFailuresLeaveNoFile) {
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www_));
    CRLFetchLimits small;
    small.max_bytes = 100;
    // A limit far below the CRL's size must fail the download without leaving a partial file.
    EXPECT_FALSE(Fetcher(server.Url("ca.crl"), {}, small)->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));
    // An error page is not a CRL download.
    EXPECT_FALSE(Fetcher(server.Url("missing.crl"))->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));

    CRLFetchLimits quick;
    quick.transfer_timeout = std::chrono::milliseconds(1500);
    const auto start = std::chrono::steady_clock::now();
    // The "stall" path keeps the connection open without finishing; the 1.5 s transfer timeout
    // must end it well inside kHangBound.
    EXPECT_FALSE(Fetcher(server.Url("stall"), {}, quick)->DownloadTo(dest_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangBound);
    EXPECT_FALSE(fs::exists(dest_));

    // Nothing in the test listens on this port, so both the date query and the download must fail.
    auto down = Fetcher("http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/ca.crl");
    FileTime remote;
    EXPECT_FALSE(down->Open(&remote));
    EXPECT_FALSE(down->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(CrlFetcherTest, HttpThroughProxyWithBasicCredentials) {
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www_));
    stwtest::BasicAuthProxy proxy;
    // The proxy accepts only this name and password.
    ASSERT_TRUE(proxy.Start(root_.path(), "stwk", "s3cret"));
    CRLFetchOptions options;
    options.use_proxy = true;
    options.proxy_host = u"127.0.0.1";
    options.proxy_port = static_cast<uint16_t>(proxy.port());
    options.proxy_name = u"stwk";
    options.proxy_password = u"s3cret";
    auto fetcher = Fetcher(server.Url("ca.crl"), options);
    FileTime remote;
    ASSERT_TRUE(fetcher->Open(&remote));
    EXPECT_TRUE(SameTime(remote, FileTimeFromUnix(kPublished)));
    ASSERT_TRUE(fetcher->DownloadTo(dest_));
    EXPECT_EQ(stwtest::ReadFileBytes(dest_), stwtest::ReadFileBytes(crl_));
    // Removing the file makes the exists check after the failing attempt meaningful.
    fs::remove(dest_);

    // With a wrong password the proxy refuses the request, so the download fails and writes
    // nothing.
    options.proxy_password = u"wrong";
    EXPECT_FALSE(Fetcher(server.Url("ca.crl"), options)->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(CrlFetcherTest, HttpWithoutProxyIgnoresTheEnvironment) {
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www_));
    // Both spellings of the proxy variable point at a port with no listener; if the fetcher used
    // them the download would fail.
    const std::string dead = "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort());
    ::setenv("http_proxy", dead.c_str(), 1);
    ::setenv("HTTP_PROXY", dead.c_str(), 1);
    // EXPECT rather than ASSERT, so the variables are always unset again for later tests.
    EXPECT_TRUE(Fetcher(server.Url("ca.crl"))->DownloadTo(dest_));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
}

TEST(CreateCrlFetcher, ByScheme) {
    // Scheme detection ignores case and leading spaces; unsupported schemes, including https, an
    // empty string and a malformed http URL, yield no fetcher.
    EXPECT_TRUE(dynamic_cast<engine::HttpCRLFetcher*>(Fetcher("http://x/a.crl").get()));
    EXPECT_TRUE(dynamic_cast<engine::HttpCRLFetcher*>(Fetcher("   HTTP://x/a.crl").get()));
    EXPECT_TRUE(dynamic_cast<engine::LdapCRLFetcher*>(Fetcher("ldap://x/cn=a?b").get()));
    EXPECT_TRUE(dynamic_cast<engine::LdapCRLFetcher*>(Fetcher(" LDAP://x/cn=a?b").get()));
    for (const char* url : {"file:///tmp/a.crl", "ftp://x/a.crl", "https://x/a.crl", "", "http:/x"})
        EXPECT_FALSE(Fetcher(url)) << url;
}

TEST_F(CrlFetcherTest, LdapDownloadAndModifyTimestamp) {
    stwtest::CrlDirectory directory;
    // The directory serves crl_ as the entry's CRL attribute, with kPublishedLdap as its
    // modification timestamp.
    ASSERT_TRUE(directory.Start(root_ / "ldap", crl_, kPublishedLdap));
    auto fetcher = Fetcher(directory.Url());
    ASSERT_TRUE(fetcher);
    FileTime remote;
    ASSERT_TRUE(fetcher->Open(&remote));
    EXPECT_TRUE(SameTime(remote, FileTimeFromUnix(kPublished)));
    // The same newer-or-not rule as over HTTP, here based on modifyTimestamp.
    EXPECT_TRUE(fetcher->IsNotNewer(FileTimeFromUnix(kPublished)));
    EXPECT_FALSE(fetcher->IsNotNewer(FileTimeFromUnix(kPublished - 1)));
    ASSERT_TRUE(fetcher->DownloadTo(dest_));
    EXPECT_EQ(stwtest::ReadFileBytes(dest_), stwtest::ReadFileBytes(crl_));
    EXPECT_TRUE(engine::CRLIndex::Open(dest_));
}

TEST_F(CrlFetcherTest, LdapFailuresAreClean) {
    stwtest::CrlDirectory directory;
    ASSERT_TRUE(directory.Start(root_ / "ldap", crl_, kPublishedLdap));
    CRLFetchLimits small;
    small.max_bytes = 100;
    // The size limit applies to the LDAP attribute value just as to an HTTP body.
    EXPECT_FALSE(Fetcher(directory.Url(), {}, small)->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));
    // An entry without the attribute.
    const std::string other = "ldap://127.0.0.1:" + std::to_string(directory.port()) +
                              "/dc=stwk,dc=test?" + "certificateRevocationList;binary";
    // The search finds the entry but no value, which must count as a failed download.
    EXPECT_FALSE(Fetcher(other)->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));

    // The DN is percent-encoded as in a real distribution point; nothing listens on the port.
    auto down = Fetcher("ldap://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) +
                        "/cn=Test%20CA,dc=stwk,dc=test?certificateRevocationList;binary");
    FileTime remote;
    EXPECT_FALSE(down->Open(&remote));
    EXPECT_FALSE(down->DownloadTo(dest_));
    EXPECT_FALSE(fs::exists(dest_));
}

// A peer that accepts the connection and never answers.
TEST_F(CrlFetcherTest, LdapSilentServerTimesOut) {
    const int port = stwtest::FreeTcpPort();
    stwtest::ChildProcess silent;
    // The peer binds and listens but never accepts or reads, so the connection completes yet no
    // LDAP reply ever arrives; it prints once listening so the test does not connect too early.
    ASSERT_TRUE(silent.Start({"python3", "-c",
                              "import socket,sys,time\n"
                              "s=socket.socket()\ns.bind(('127.0.0.1'," +
                                  std::to_string(port) +
                                  "))\ns.listen(8)\nprint('listening',flush=True)\n"
                                  "time.sleep(300)\n"}));
    ASSERT_TRUE(silent.WaitForOutput("listening", std::chrono::seconds(20)));
    CRLFetchLimits quick;
    quick.connect_timeout = std::chrono::milliseconds(1000);
    quick.transfer_timeout = std::chrono::milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    auto fetcher = Fetcher("ldap://127.0.0.1:" + std::to_string(port) +
                               "/cn=Test%20CA,dc=stwk,dc=test?certificateRevocationList;binary",
                           {}, quick);
    FileTime remote;
    // The result of Open is not checked; the test only requires that after the timeout remote
    // equals a zero FileTime.
    fetcher->Open(&remote);
    EXPECT_TRUE(SameTime(remote, FileTime{}));
    EXPECT_FALSE(fetcher->DownloadTo(dest_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangBound);
    EXPECT_FALSE(fs::exists(dest_));
}

TEST(LdapLibrary, MissingLibraryOrFunctionFailsTheDownloadOnly) {
    EXPECT_TRUE(engine::LdapLibrary::Load());
    // A library that cannot be found fails to load, and so does one that loads but lacks the
    // needed functions.
    EXPECT_FALSE(engine::LdapLibrary::Load("libstwk-no-such-library.so.0"));
    EXPECT_FALSE(engine::LdapLibrary::Load("libc.so.6"));
    stwtest::TempRoot root;
    // Built with nullptr as its last argument, the fetcher still exists, but Open and DownloadTo
    // both fail without creating the file.
    engine::LdapCRLFetcher fetcher(u"ldap://127.0.0.1/cn=x?certificateRevocationList;binary", {},
                                   {}, nullptr);
    FileTime remote;
    EXPECT_FALSE(fetcher.Open(&remote));
    EXPECT_FALSE(fetcher.DownloadTo(root / "x.crl"));
    EXPECT_FALSE(fs::exists(root / "x.crl"));
}

// Expected parse of one LDAP URL; host, port, dn and attribute are only checked when valid is
// true.
struct UrlCase {
    const char* url;
    bool valid;
    const char* host;
    int port;
    const char* dn;
    const char* attribute;
};

// Test output names each case by its URL.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class LdapUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LdapUrl, Parses) {
    const UrlCase& c = GetParam();
    auto location = engine::LdapCRLFetcher::ParseUrl(platform::Utf8ToUtf16(c.url));
    ASSERT_EQ(location.has_value(), c.valid) << c.url;
    if (!location)
        return;
    EXPECT_EQ(location->host, c.host);
    EXPECT_EQ(location->port, c.port);
    EXPECT_EQ(location->base_dn, c.dn);
    EXPECT_EQ(location->attribute, c.attribute);
}

// Without a port the default 389 is used; %20 in the DN is decoded; anything after the attribute
// (scope, filter) is dropped. Empty, zero or out-of-range ports, a missing or empty DN or
// attribute, an empty host, an encoded space inside the host and a bad percent escape are all
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LdapUrl,
    ::testing::Values(UrlCase{"ldap://dir.example/cn=CA,o=X?certificateRevocationList;binary", true,
                              "dir.example", 389, "cn=CA,o=X", "certificateRevocationList;binary"},
                      UrlCase{"LDAP://10.0.0.1:1389/cn=Test%20CA,o=X?crl?base?objectClass=*", true,
                              "10.0.0.1", 1389, "cn=Test CA,o=X", "crl"},
                      UrlCase{"ldap://h:/cn=a?b", false, "", 0, "", ""},
                      UrlCase{"ldap://h:0/cn=a?b", false, "", 0, "", ""},
                      UrlCase{"ldap://h:70000/cn=a?b", false, "", 0, "", ""},
                      UrlCase{"ldap://h/cn=a", false, "", 0, "", ""},
                      UrlCase{"ldap://h/?b", false, "", 0, "", ""},
                      UrlCase{"ldap://h/cn=a?", false, "", 0, "", ""},
                      UrlCase{"ldap://h%20ldap://evil/cn=a?b", false, "", 0, "", ""},
                      UrlCase{"ldap:///cn=a?b", false, "", 0, "", ""},
                      UrlCase{"ldap://h/cn=%zz?b", false, "", 0, "", ""}),
    [](const auto& test) { return "Url" + std::to_string(test.index); });

}  // namespace
