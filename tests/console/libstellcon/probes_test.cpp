// The two probes: a responder asked with one real OCSP request, and a folder tried with a real
// file, each against real peers.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/test_pki.h"

namespace stellcon_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh CA, a responder certificate issued for OCSP signing, and a running OCSP
// responder that signs with it. A failed start stops the test in SetUp.
class ResponderProbeTest : public testing::Test {
  protected:
    void SetUp() override {
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Probe CA"));
        stwtest::CertSpec spec;
        spec.subject = "/CN=Probe Responder";
        spec.ocsp_signing = true;
        const auto signer = ca_->Issue("responder", spec);
        ASSERT_TRUE(responder_.Start(*ca_, signer));
    }
    // Milliseconds the probe of `url` took, and its answer.
    std::pair<int32_t, long> Probe(const std::string& url) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t answer = TestResponder(url.c_str());
        const auto took = std::chrono::steady_clock::now() - start;
        // The first member is the answer TestResponder returned; the second is the elapsed time in
        // whole milliseconds.
        return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(took).count()};
    }

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
    stwtest::OcspResponder responder_;
};

TEST_F(ResponderProbeTest, OneIsAWellFormedOcspResponseAndNothingElse) {
    // Set before the stalled case below, which relies on it to finish under 3000 ms.
    SetSocketTimeout(1000);
    // Only the real responder returns 1; every other case in this test must return 0.
    EXPECT_EQ(Probe(responder_.url()).first, 1);

    // Nothing listens on a free port, so the connection is refused.
    const auto refused = Probe("http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/");
    EXPECT_EQ(refused.first, 0);
    // A 200 reply whose body is HTML rather than an OCSP response still counts as failure, and so
    // does a peer that does not speak HTTP.
    stwtest::FixedReplyServer garbage(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>no</html>");
    EXPECT_EQ(Probe(garbage.url()).first, 0);
    stwtest::FixedReplyServer not_http("SSH-2.0-OpenSSH_9.2\r\n");
    EXPECT_EQ(Probe(not_http.url()).first, 0);

    // The working copy's time-out bounds a responder that never answers.
    stwtest::SilentServer silent;
    const auto stalled = Probe(silent.url());
    EXPECT_EQ(stalled.first, 0);
    // The silent server never answers; with the time-out of 1000 set above, the probe must give up
    // in under 3000 ms.
    EXPECT_LT(stalled.second, 3000);

    // Only http URLs are probed. Another scheme, an empty string and null all return 0.
    EXPECT_EQ(TestResponder("ldap://127.0.0.1/"), 0);
    EXPECT_EQ(TestResponder(""), 0);
    EXPECT_EQ(TestResponder(nullptr), 0);
}

// The working copy's proxy, with its credentials, carries the request.
TEST_F(ResponderProbeTest, GoesThroughTheWorkingCopysProxy) {
    // A proxy that demands basic authentication for the user "console"; if it fails to start, its
    // output is shown.
    stwtest::BasicAuthProxy proxy;
    ASSERT_TRUE(proxy.Start(root_ / "proxy", "console", "s3cret")) << proxy.process().output();
    // Any nonzero value turns the switch on, as the switch tests require.
    SetUseProxy(-1);
    SetProxyHost("127.0.0.1");
    SetProxyPort(proxy.port());
    SetProxyNameA("console");
    SetProxyPasswordA("s3cret");
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 1);

    // With the wrong password the proxy refuses the request, so the probe fails although the
    // responder is up.
    SetProxyPasswordA("wrong");
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 0);
    // The proxy port now points at nothing, so the probe fails until the proxy is turned off.
    // After that it reaches the responder directly.
    SetProxyPort(stwtest::FreeTcpPort());
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 0) << "the proxy is down";
    SetUseProxy(0);
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 1);
}

// A file is really made and removed; the answer is what the caller may do, not what the modes
// seem to allow.
TEST(FolderProbeTest, TellsWhetherTheCallerCanCreateAFile) {
    // Needs root to create folders, change their owners and run the driver as alice.
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    const fs::path writable = home / "logs";
    const fs::path read_only = home / "frozen";
    const fs::path root_only = root / "private";
    for (const fs::path& folder : {writable, read_only, root_only})
        fs::create_directories(folder);
    // alice owns both folders under her home, and read_only then loses write permission even for
    // its owner.
    ASSERT_EQ(chown(writable.c_str(), alice.uid, alice.gid), 0);
    ASSERT_EQ(chown(read_only.c_str(), alice.uid, alice.gid), 0);
    ASSERT_EQ(chmod(read_only.c_str(), 0555), 0);
    // root_only stays owned by root with mode 0700, so alice cannot enter it.
    ASSERT_EQ(chmod(root_only.c_str(), 0700), 0);

    // Run in this root process, the probe succeeds and must remove its file afterwards.
    EXPECT_EQ(TestDirForWritingA(root_only.c_str()), 1);
    EXPECT_TRUE(fs::is_empty(root_only)) << "the probe file stays behind";
    // A folder that does not exist and a null path both return 0.
    EXPECT_EQ(TestDirForWritingA((root / "missing").c_str()), 0);
    EXPECT_EQ(TestDirForWritingA(nullptr), 0);

    // Drive runs the probe in a separate process as alice, so the answer reflects her permissions,
    // not root's.
    Answers answers = Drive({"TestDirForWritingA:" + writable.string()}, alice);
    EXPECT_EQ(answers["TestDirForWritingA"], "1");
    EXPECT_TRUE(fs::is_empty(writable));
    // Owning the folder is not enough when its mode denies writing.
    EXPECT_EQ(Drive({"TestDirForWritingA:" + read_only.string()}, alice)["TestDirForWritingA"],
              "0");
    EXPECT_EQ(Drive({"TestDirForWritingA:" + root_only.string()}, alice)["TestDirForWritingA"],
              "0");
}

}  // namespace
}  // namespace stellcon_test
