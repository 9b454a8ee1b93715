// The two probes: a responder asked with one real OCSP request, and a folder tried with a real
// file, each against real peers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/test_pki.h"

namespace stellcon_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server that takes connections and, for each, either sends `reply` and closes or
// says nothing until it goes.
class RawServer {
  public:
    explicit RawServer(std::string reply, bool silent = false)
        : reply_(std::move(reply)), silent_(silent) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RawServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (int held : held_)
            close(held);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    void Serve() {
        for (;;) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            if (silent_) {
                held_.push_back(client);
                continue;
            }
            char request[4096];
            (void)!recv(client, request, sizeof request, 0);
            (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(client);
        }
    }
    std::string reply_;
    bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::thread thread_;
};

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
        return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(took).count()};
    }

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_;
    stwtest::OcspResponder responder_;
};

TEST_F(ResponderProbeTest, OneIsAWellFormedOcspResponseAndNothingElse) {
    SetSocketTimeout(1000);
    EXPECT_EQ(Probe(responder_.url()).first, 1);

    const auto refused = Probe("http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/");
    EXPECT_EQ(refused.first, 0);
    RawServer garbage("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>no</html>");
    EXPECT_EQ(Probe(garbage.url()).first, 0);
    RawServer not_http("SSH-2.0-OpenSSH_9.2\r\n");
    EXPECT_EQ(Probe(not_http.url()).first, 0);

    // The working copy's time-out bounds a responder that never answers.
    RawServer silent("", true);
    const auto stalled = Probe(silent.url());
    EXPECT_EQ(stalled.first, 0);
    EXPECT_LT(stalled.second, 3000);

    EXPECT_EQ(TestResponder("ldap://127.0.0.1/"), 0);
    EXPECT_EQ(TestResponder(""), 0);
    EXPECT_EQ(TestResponder(nullptr), 0);
}

// The working copy's proxy, with its credentials, carries the request.
TEST_F(ResponderProbeTest, GoesThroughTheWorkingCopysProxy) {
    stwtest::BasicAuthProxy proxy;
    ASSERT_TRUE(proxy.Start(root_ / "proxy", "console", "s3cret")) << proxy.process().output();
    SetUseProxy(-1);
    SetProxyHost("127.0.0.1");
    SetProxyPort(proxy.port());
    SetProxyNameA("console");
    SetProxyPasswordA("s3cret");
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 1);

    SetProxyPasswordA("wrong");
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 0);
    SetProxyPort(stwtest::FreeTcpPort());
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 0) << "the proxy is down";
    SetUseProxy(0);
    EXPECT_EQ(TestResponder(responder_.url().c_str()), 1);
}

// A file is really made and removed; the answer is what the caller may do, not what the modes
// seem to allow.
TEST(FolderProbeTest, TellsWhetherTheCallerCanCreateAFile) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    const fs::path writable = home / "logs";
    const fs::path read_only = home / "frozen";
    const fs::path root_only = root / "private";
    for (const fs::path& folder : {writable, read_only, root_only})
        fs::create_directories(folder);
    ASSERT_EQ(chown(writable.c_str(), alice.uid, alice.gid), 0);
    ASSERT_EQ(chown(read_only.c_str(), alice.uid, alice.gid), 0);
    ASSERT_EQ(chmod(read_only.c_str(), 0555), 0);
    ASSERT_EQ(chmod(root_only.c_str(), 0700), 0);

    EXPECT_EQ(TestDirForWritingA(root_only.c_str()), 1);
    EXPECT_TRUE(fs::is_empty(root_only)) << "the probe file stays behind";
    EXPECT_EQ(TestDirForWritingA((root / "missing").c_str()), 0);
    EXPECT_EQ(TestDirForWritingA(nullptr), 0);

    Answers answers = Drive({"TestDirForWritingA:" + writable.string()}, alice);
    EXPECT_EQ(answers["TestDirForWritingA"], "1");
    EXPECT_TRUE(fs::is_empty(writable));
    EXPECT_EQ(Drive({"TestDirForWritingA:" + read_only.string()}, alice)["TestDirForWritingA"],
              "0");
    EXPECT_EQ(Drive({"TestDirForWritingA:" + root_only.string()}, alice)["TestDirForWritingA"],
              "0");
}

}  // namespace
}  // namespace stellcon_test
