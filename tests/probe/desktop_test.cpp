// The tool end to end on a real desktop (Xvfb): the real support library asks through the
// revocation check, the registered provider and the real service, which asks a real OCSP
// responder; run as root and as a user who is no administrator.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/name_string.h"
#include "platform/text.h"
#include "tests/provider/stellcapi/provider_world.h"
#include "tests/support/desktop_program_test.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kSystemUserLine[] = "Verification will be performed as user SYSTEM.";

using ProbeProgramTest = stwtest::DesktopProgramTest;

// The program as its menu entry starts it: beside the real library, which it finds by name.
TEST_F(ProbeProgramTest, OpensItsWindowAndEscapeEndsIt) {
    const fs::path install = root_ / "opt";
    fs::create_directories(install);
    for (const fs::path& file :
         {fs::path(stwtest::BuildTool("probe/stellprobe")), fs::path(STELLPROBE_LIBRARY)})
        fs::copy_file(file, install / file.filename());
    stwtest::ChildProcess program;
    // The loader that the sanitizers wrap ignores the program's run path.
    ASSERT_TRUE(program.Start(
        {"env", "LD_LIBRARY_PATH=" + install.string(), (install / "stellprobe").string()}));
    const auto window = desktop_.WaitForWindow("^Validation Test Tool$", 30s);
    ASSERT_TRUE(window) << program.output();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(desktop_.Screenshot(shots_ / "probe-start.png", *window));
    Keep("probe-start.png");
    desktop_.KeysTo(*window, {"Escape"});
    EXPECT_EQ(program.Wait(10s), 0) << program.output();
}

class ProbeEndToEndTest : public stwtest::DesktopProgramTest {
  protected:
    void SetUp() override {
        DesktopProgramTest::SetUp();
        if (IsSkipped())
            return;
        STWK_REQUIRE_ROOT();
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
        fs::create_directories(root_ / "work");
        fs::permissions(root_ / "work", fs::perms(0777));
        good_ = world_.Issue("good");
        revoked_ = world_.Issue("revoked");
        world_.Revoke("revoked", "keyCompromise");
        ASSERT_TRUE(world_.StartResponder());
    }
    void TearDown() override {
        world_.StopService();
        DesktopProgramTest::TearDown();
    }

    // `test` is a test of probe_session_test, by its suite when the name has a dot.
    stwtest::CommandResult Session(const std::string& test,
                                   const std::optional<stwtest::TestUser>& as,
                                   const std::string& home,
                                   const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{
            "env",
            "-C",
            (root_ / "work").string(),
            "HOME=" + home,
            "LD_LIBRARY_PATH=" + fs::path(STELLPROBE_LIBRARY).parent_path().string(),
            "STWK_SESSION_SHOTS=" + shots_.string(),
            "PROBE_GOOD=" + good_.string(),
            "PROBE_REVOKED=" + revoked_.string()};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(stwtest::BuildTool("tests/probe/probe_session_test"));
        argv.push_back("--gtest_filter=" +
                       (test.find('.') == std::string::npos ? "ProbeSession." + test : test));
        return stwtest::RunCommand(argv, as ? std::optional(as->as()) : std::nullopt);
    }

    stwtest::ProviderWorld world_;
    fs::path good_;
    fs::path revoked_;
};

TEST_F(ProbeEndToEndTest, RootChecksAListAndTheSystemUsersSettingsAnswer) {
    // The system user's debug log tells whose settings the service used.
    const fs::path system_logs = root_ / "system-logs";
    fs::create_directories(system_logs);
    settings::Settings system;
    system.SetUseUserHomeForLogging(false);
    system.SetLoggingDir(system_logs.u16string());
    system.SetLoggingDebug(1);
    ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    ASSERT_TRUE(world_.StartService()) << world_.error();

    for (const char* test :
         {"AGoodCertificateSucceeds", "TheRevokedCertificateOfAListIsNamedWithItsReason",
          "TheSystemUsersSettingsAnswer"}) {
        const auto run = Session(test, std::nullopt, "/root");
        EXPECT_EQ(run.exit_code, 0) << test << "\n" << run.out << run.err;
    }
    const std::string debug = stwtest::ReadFileBytes(system_logs / "STWK_Log_Debug.txt");
    EXPECT_NE(debug.find(kSystemUserLine), std::string::npos) << debug;
    for (const char* shot : {"probe-good.png", "probe-revoked.png", "probe-system-user.png"})
        Keep(shot);
}

TEST_F(ProbeEndToEndTest, AUserWhoIsNoAdministratorIsRefusedTheSystemUsersSettings) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    ASSERT_TRUE(world_.StartService()) << world_.error();
    const auto run =
        Session("AUserIsToldTheSystemUsersSettingsNeedAnAdministrator", alice, home.string());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* shot : {"probe-refused.png", "probe-own-settings.png"})
        Keep(shot);
}

// A certificate that only a store outside the search stores holds is found where the picker
// found it, and the check reaches the service and the responder.
TEST_F(ProbeEndToEndTest, ACertificateOfAnyStoreIsChecked) {
    auto cert = platform::crypt::Certificate::FromChosenFile(good_);
    ASSERT_TRUE(cert);
    auto store = platform::crypt::CertStore::OpenSystem(
        u"Partners", platform::crypt::StoreLocation::kLocalMachine,
        platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Add(*cert));
    ASSERT_TRUE(world_.StartService()) << world_.error();
    const auto run = Session(
        "ProbePickerSession.ACertificatePickedFromAnyStoreIsFoundAndChecked", std::nullopt, "/root",
        {"PROBE_STORE=Partners",
         "PROBE_STORE_CERT=" + platform::Utf16ToUtf8(platform::crypt::DisplayName(*cert))});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char* shot : {"probe-store-picker.png", "probe-any-store.png"})
        Keep(shot);
}

}  // namespace
