// The service's objects folder removed while the service runs (a clean-up of the runtime
// folder): applications started afterwards are answered correctly, the service makes its
// objects again and says so once, and settings saves still reach it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/channels/service_names.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_refresh.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "tests/provider/stellcapi/provider_world.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace stwtest::check_answers;
constexpr char kPutBack[] = "were made again";
// The service looks for its objects four times a second; this only ends a test that hangs.
constexpr auto kComeBackLimit = 10s;

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

size_t Entries(const fs::path& file) {
    const std::string text = stwtest::ReadFileBytes(file);
    return text.empty() ? 0 : Count(text, "\n[") + 1;
}

class RemovedObjectsTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        std::string why;
        auto alice = stwtest::EnsureTestUser(stwtest::kUserAlice, &why);
        if (!alice)
            GTEST_SKIP() << "needs the test user: " << why;
        alice_ = *alice;
        alice_home_ = stwtest::PrepareHomeUnderRoot(alice_);
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
        good_ = world_.Issue("good").string();
        revoked_ = world_.Issue("revoked").string();
        world_.Revoke("revoked", "keyCompromise");
        ASSERT_TRUE(world_.StartResponder()) << world_.error();
        // A check that cannot reach the service would count as revoked.
        SaveDefaults(false);
        ASSERT_TRUE(world_.StartService()) << world_.error();
    }
    void TearDown() override { world_.StopService(); }

    static void SaveDefaults(bool log_good) {
        settings::Settings defaults;
        defaults.SetTreatUnknownAsError(true);
        defaults.SetLoggingGood(log_good ? 1 : 0);
        ASSERT_TRUE(defaults.SaveToLocation(settings::DefaultSettingsLocation()));
    }
    // A new application's check.
    void Ask(const std::optional<stwtest::TestUser>& as, const std::vector<std::string>& args,
             int code, const char* text) {
        const stwtest::CommandResult answer = world_.Check(as, args);
        EXPECT_EQ(answer.exit_code, code) << answer.out << answer.err;
        EXPECT_NE(answer.out.find(text), std::string::npos) << answer.out;
    }
    void EveryoneIsAnswered() {
        Ask(alice_, {good_}, kExitGood, kGood);
        Ask(alice_, {revoked_}, kExitRevoked, kRevoked);
        Ask(std::nullopt, {"--user", "SYSTEM", good_}, kExitGood, kGood);
        Ask(std::nullopt, {"--user", "SYSTEM", revoked_}, kExitRevoked, kRevoked);
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
    stwtest::TestUser alice_;
    fs::path alice_home_;
    std::string good_;
    std::string revoked_;
};

TEST_F(RemovedObjectsTest, NewApplicationsAreAnsweredAndSettingsStillReachTheService) {
    EveryoneIsAnswered();
    fs::remove_all(platform::ObjectFolder());
    {
        SCOPED_TRACE("at once after the removal");
        EveryoneIsAnswered();
    }

    platform::MutexPresence presence(
        common::MakeKernelObjectName(common::KernelObjectKind::Mutex, common::kServiceMutexBase,
                                     u"", common::kNoNumber),
        platform::kSystemUid);
    const auto limit = std::chrono::steady_clock::now() + kComeBackLimit;
    while (presence.Look() != platform::MutexPresence::State::kHeld &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(presence.Look(), platform::MutexPresence::State::kHeld) << "never made again";
    EXPECT_TRUE(world_.syslog().WaitFor(kPutBack, kComeBackLimit)) << world_.syslog().received();
    {
        SCOPED_TRACE("once the objects are back");
        EveryoneIsAnswered();
    }

    // A save of the machine's settings announced as the console announces it, and one of the
    // system user's own announced by root's save: the service reloads.
    const fs::path good_log =
        alice_home_ / ".local/share/Tallowmere/Stellwick/Logs" / "STWK_Log_Good.txt";
    const size_t logged_before = Entries(good_log);
    SaveDefaults(true);
    EXPECT_TRUE(settings::SignalSettingsRefresh(settings::kRefreshService,
                                                settings::kServiceWideRefreshUser));
    EXPECT_TRUE(
        settings::SignalSettingsRefresh(settings::kRefreshService, platform::kSystemUserName));
    bool logged = false;
    for (int attempt = 0; attempt < 50 && !logged; ++attempt) {
        Ask(alice_, {good_}, kExitGood, kGood);
        logged = Entries(good_log) > logged_before;
        if (!logged)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(logged) << "the save never reached the service";

    // Said once for the one removal.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Count(world_.syslog().Drain(), kPutBack), 1u);
    EXPECT_EQ(world_.StopService(), 0) << world_.service().output();
}

}  // namespace
