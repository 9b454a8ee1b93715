// The real service's CRL update thread against a real http server when the machine misbehaves:
// a clock set back, a CRL folder that is full.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "engine/crl/crl_index_file.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/service/service_process_fixture.h"
#include "tests/service/small_tmpfs.h"
#include "tests/support/faketime.h"
#include "tests/support/system_trust.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kRevoked[] = "error=0x80092010";
constexpr char kChecking[] = "Checking for new CRL at location";
constexpr char kRequest[] = "REQUEST GET /ca.crl";
// Short, so that a few periods pass within a test.
constexpr uint32_t kPeriodSeconds = 3;
constexpr int64_t kDay = 86400;

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The service with the server product, one CRL location served over http, and a certificate
// that only that CRL lists as revoked.
class CrlUpdateTest : public service_test::ServiceProcessTest {
  protected:
    void SetUp() override {
        ServiceProcessTest::SetUp();
        if (IsSkipped())
            return;
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "crl-ca", "/CN=CRL Update Root/O=Stwk"));
        ASSERT_TRUE(stwtest::TrustInMachineRoot(ca_->self().der));
        stwtest::CertSpec spec;
        spec.subject = "/CN=Listed/O=Stwk";
        auto listed = ca_->Issue("listed", spec);
        ca_->Revoke(listed, "keyCompromise");
        fs::copy_file(listed.der, certs_ / "listed.der");
        fs::copy_file(ca_->self().der, certs_ / "crl-root.der");
        fs::create_directories(www_);
        Publish(0);
        ASSERT_TRUE(server_.Start(www_));
        ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                               platform::kSystemKeyPath, u"",
                                               common::kDravEInstalledValue, 1));
    }
    void KeepCrlsIn(const fs::path& folder) {
        settings::Settings system;
        system.SetEnableCRLCaching(true);
        system.SetUseUserHomeForCRLs(false);
        system.SetCRLCacheDir(platform::Utf8ToUtf16(folder.string()));
        system.Edit().SetCRLCacheEntry(platform::Utf8ToUtf16(server_.Url("ca.crl")),
                                       kPeriodSeconds);
        ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    }
    // The CA's CRL as the server's copy, `age` seconds old by its Last-Modified.
    void Publish(int64_t age) {
        fs::copy_file(ca_->GenerateCrl("published"), www_ / "ca.crl",
                      fs::copy_options::overwrite_existing);
        const std::string when = "@" + std::to_string(std::time(nullptr) - age);
        ASSERT_EQ(stwtest::RunCommand({"touch", "-d", when, (www_ / "ca.crl").string()}).exit_code,
                  0);
    }
    // The checks of the location the service has logged so far, after listening for `span`
    // more. A check asks the server for the CRL's date, and downloads it when it is newer.
    size_t Checks(std::chrono::milliseconds span) {
        syslog_.WaitFor("\x01never\x01", span);
        return Count(syslog_.received(), kChecking);
    }
    bool WaitForChecks(size_t count, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Checks(100ms) < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
        }
        return true;
    }
    size_t Requests() {
        server_.process().WaitForOutput("\x01never\x01", 100ms);
        return Count(server_.process().output(), kRequest);
    }
    std::string CheckListed() {
        return Client(std::nullopt,
                      {"revoke", "SYSTEM", "self", "/home", (certs_ / "listed.der").string(),
                       (certs_ / "crl-root.der").string()})
            .out;
    }
    bool ListedIsRevokedWithin(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (CheckListed().find(kRevoked) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }

    std::optional<stwtest::TestCa> ca_;
    fs::path www_ = root_ / "www";
    stwtest::CrlHttpServer server_;
};

// The service's clock, moved by the test: "+0" or "-1d" in the file that the preloaded faketime
// library reads on every look at the calendar. The steady clocks keep the machine's time.
class SettableClock {
  public:
    explicit SettableClock(fs::path file) : file_(std::move(file)) { Set(0); }
    bool usable() const { return !library_.empty(); }
    void Set(int64_t offset_seconds) {
        stwtest::WriteFileBytes(
            file_, (offset_seconds < 0 ? "" : "+") + std::to_string(offset_seconds) + "\n");
    }
    // Set in the environment of the programs started until it goes.
    class Applied {
      public:
        explicit Applied(const SettableClock& clock) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            asan_ = asan ? std::optional<std::string>(asan) : std::nullopt;
            // The sanitizer runtime would insist on coming first.
            setenv("ASAN_OPTIONS", (asan_.value_or("") + ":verify_asan_link_order=0").c_str(), 1);
            setenv("LD_PRELOAD", clock.library_.c_str(), 1);
            setenv("FAKETIME_TIMESTAMP_FILE", clock.file_.c_str(), 1);
            setenv("FAKETIME_NO_CACHE", "1", 1);
            setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
        }
        ~Applied() {
            for (const char* name : {"LD_PRELOAD", "FAKETIME_TIMESTAMP_FILE", "FAKETIME_NO_CACHE",
                                     "FAKETIME_DONT_FAKE_MONOTONIC"})
                unsetenv(name);
            if (asan_)
                setenv("ASAN_OPTIONS", asan_->c_str(), 1);
            else
                unsetenv("ASAN_OPTIONS");
        }
        Applied(const Applied&) = delete;
        Applied& operator=(const Applied&) = delete;

      private:
        std::optional<std::string> asan_;
    };

  private:
    fs::path file_;
    std::string library_ = stwtest::FaketimeLibrary();
};

// A clock set back a day: the updates go on at their period, and a restart under that clock
// finds the stored check in the future, checks at once and stores the check anew.
TEST_F(CrlUpdateTest, UpdatesGoOnAtTheirPeriodAfterTheClockIsSetBack) {
    SettableClock clock(root_ / "faketime");
    if (!clock.usable())
        GTEST_SKIP() << "the faketime library is not installed";
    const fs::path crls = root_ / "crls";
    KeepCrlsIn(crls);
    {
        SettableClock::Applied applied(clock);
        StartService();
    }
    ASSERT_TRUE(WaitForChecks(1, 30s)) << service_.output();
    ASSERT_TRUE(ListedIsRevokedWithin(30s));

    clock.Set(-kDay);
    const size_t before = Checks(0ms);
    const size_t after = Checks(std::chrono::seconds(4 * kPeriodSeconds));
    EXPECT_GE(after - before, 2u) << "no check since the clock went back";
    EXPECT_LE(after - before, 5u) << "checked more often than the period";
    EXPECT_EQ(StopService(), 0) << service_.output();

    // Stored under a clock that now lies a day ahead of the service's.
    clock.Set(-2 * kDay);
    const size_t at_restart = Checks(0ms);
    {
        SettableClock::Applied applied(clock);
        notify_.Clear();
        StartService();
    }
    EXPECT_TRUE(WaitForChecks(at_restart + 1, 10s)) << "the stored check held the next one off";
    // The check is stored on the service's calendar once the pass ends.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(StopService(), 0) << service_.output();
    engine::CRLIndexMap index;
    ASSERT_TRUE(engine::ReadCRLIndex(crls / engine::kCRLIndexFileName, &index));
    ASSERT_EQ(index.size(), 1u);
    const int64_t stored = index.begin()->second.last_update;
    EXPECT_LE(stored, std::time(nullptr) - 2 * kDay + 60);
    EXPECT_GE(stored, std::time(nullptr) - 2 * kDay - 60);
}

// A CRL folder that fills up: a newer CRL cannot be saved, and each failed attempt waits for its
// period like any failed update; the CRL loaded before keeps answering.
TEST_F(CrlUpdateTest, AFullCrlFolderCostsOneDownloadPerPeriod) {
    const fs::path crls = root_ / "crls";
    service_test::SmallTmpfs tmpfs(crls, "256k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs for the CRL folder: " << tmpfs.error();
    KeepCrlsIn(crls);
    StartService();
    ASSERT_TRUE(ListedIsRevokedWithin(30s)) << service_.output();

    // Every block taken; then a newer CRL on the server.
    {
        const int fd = open((crls / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    Publish(-60);
    ASSERT_TRUE(syslog_.WaitFor("Unable to record the CRL update", 30s)) << syslog_.received();
    const size_t before = Checks(0ms);
    const size_t requests_before = Requests();
    const size_t after = Checks(std::chrono::seconds(4 * kPeriodSeconds));
    EXPECT_GE(after - before, 2u) << "a failed update is tried again";
    EXPECT_LE(after - before, 5u) << "downloaded again and again";
    // Each check asks for the date, then for the CRL that fails to be saved.
    EXPECT_LE(Requests() - requests_before, 2 * (after - before + 1));
    EXPECT_NE(CheckListed().find(kRevoked), std::string::npos) << "the loaded CRL answers";
    EXPECT_EQ(StopService(), 0) << service_.output();
}

}  // namespace
