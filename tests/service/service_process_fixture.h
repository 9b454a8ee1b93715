/*
 * Runs the service binary as a child process inside a private temporary root, with datagram
 * receivers standing in for the syslog socket and the service manager's notify socket. SetUp
 * issues a test root and a leaf certificate into a certs directory that every test user can read.
 * Tests then call StartService, drive the service through the service_client tool via Revoke,
 * Notify or Client, and check log files by entry count and owner. StopService, or failing that
 * TearDown, ends the service with SIGTERM.
 */
#pragma once

// The service as a real process for tests: started and stopped in the service manager's part,
// in a private root, with real users' clients on the real channels.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity.h"
#include "platform/text.h"
#include "tests/service/datagram_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The reply prefix the tests expect for self-signed, issuer-less, forged and responder-unknown
// requests.
inline constexpr char kNoCheck[] = "error=0x80092012";

inline std::string Name(uid_t uid) {
    return platform::Utf16ToUtf8(platform::UserName(uid));
}

class ServiceProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        auto ca = stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Service Test Root");
        stwtest::CertSpec spec;
        spec.subject = "/CN=Service Test Leaf";
        auto leaf = ca.Issue("leaf", spec);
        // Readable by every test user.
        fs::create_directories(certs_);
        fs::copy_file(leaf.der, certs_ / "leaf.der");
        fs::copy_file(ca.self().der, certs_ / "root.der");
        // 0755 on the directory and 0644 on each file let clients running as alice or bob read the
        // DER files.
        fs::permissions(certs_, fs::perms(0755));
        for (const auto& file : fs::directory_iterator(certs_))
            fs::permissions(file.path(), fs::perms(0644));
    }
    void TearDown() override {
        // Signals only a service still running, so a test that already called StopService does not
        // get a second SIGTERM.
        if (service_.running()) {
            service_.Signal(SIGTERM);
            service_.Wait(30s);
        }
    }

    void StartService() {
        // NOTIFY_SOCKET is set only around Start so that only the service inherits it, not the
        // clients started later.
        setenv("NOTIFY_SOCKET", notify_.path().c_str(), 1);
        ASSERT_TRUE(service_.Start({stwtest::BuildTool("service/stellsvc")}));
        unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(notify_.WaitFor("READY=1", 30s)) << notify_.received() << service_.output();
    }
    int StopService() {
        service_.Signal(SIGTERM);
        // Reads what the service wrote (sanitizer reports included) until it has gone.
        service_.WaitForOutput("\x01never\x01", 60s);
        auto status = service_.Wait(60s);
        // -1 when the service has not exited within the 60 s.
        return status.value_or(-1);
    }

    stwtest::CommandResult Client(std::optional<stwtest::TestUser> as,
                                  std::vector<std::string> args) {
        args.insert(args.begin(), stwtest::BuildTool("tests/service/service_client"));
        // With no user, the client runs as the test process itself, which is root.
        return stwtest::RunCommand(args, as ? std::optional(as->as()) : std::nullopt);
    }
    stwtest::CommandResult Revoke(std::optional<stwtest::TestUser> as, const std::string& user,
                                  const std::string& cert, bool with_issuer = false) {
        // "self" makes the client use its own audit session; "/home" is the profile folder.
        std::vector<std::string> args{"revoke", user, "self", "/home", (certs_ / cert).string()};
        if (with_issuer)
            args.push_back((certs_ / "root.der").string());
        return Client(as, args);
    }
    stwtest::CommandResult Notify(const stwtest::TestUser& as, const std::string& user, int cmd) {
        return Client(as, {"notify", user, "self", "/home", std::to_string(cmd)});
    }
    static fs::path LogFile(const fs::path& home, const char* name) {
        return home / ".local/share/Tallowmere/Stellwick/Logs" / name;
    }
    static size_t Entries(const fs::path& file) {
        const std::string text = stwtest::ReadFileBytes(file);
        size_t count = 0;
        // Each entry after the first begins a line with '['; the +1 counts the first one. For
        // example, "[a]\n[b]\n" has one match and so two entries. An empty or missing file gives
        // 0.
        for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
            ++count;
        return text.empty() ? 0 : count + 1;
    }
    static uid_t OwnerOf(const fs::path& file) {
        struct stat st {};
        // Gives (uid_t)-1 when stat fails, which no test user's uid equals.
        return stat(file.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }

    stwtest::TempRoot root_;
    fs::path certs_ = root_ / "certs";
    // The service's syslog messages arrive at dev/log inside the private root.
    stwtest::DatagramReceiver syslog_{root_ / "dev/log"};
    stwtest::DatagramReceiver notify_{root_ / "notify.sock"};
    stwtest::ChildProcess service_;
};

}  // namespace service_test
