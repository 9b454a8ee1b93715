// Saves reach the running service without a restart: each scope's save announces itself, and an
// issuer picked from a store listing is the issuer the service looks its mappings up by.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/settings/settings_locations.h"
#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/provider/stellcapi/provider_world.h"

namespace stellcon_test {
namespace {

using namespace std::chrono_literals;

constexpr char kGood[] = "dwError: 0x00000000 good";
constexpr char kRevoked[] = "dwError: 0x80092010 revoked";
constexpr char kNoCheck[] = "dwError: 0x80092012 unknown";

void SaveTreatUnknown(std::u16string_view location, bool treat_unknown_as_error) {
    settings::Settings settings;
    settings.SetTreatUnknownAsError(treat_unknown_as_error);
    ASSERT_TRUE(settings.SaveToLocation(location));
}

class ServiceRefreshTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
    }
    void TearDown() override { world_.StopService(); }

    // Asks until the answer holds `expected`; the service reloads on its own thread.
    bool AnswerArrives(const std::optional<stwtest::TestUser>& as,
                       const std::vector<std::string>& args, const std::string& expected) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        do {
            last_ = world_.Check(as, args).out;
            if (last_.find(expected) != std::string::npos)
                return true;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
    std::string last_;
};

TEST_F(ServiceRefreshTest, EachScopesSaveReachesTheRunningService) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    // Its AIA names a port where nothing answers: only a mapping reaches the responder.
    const std::string lonely =
        world_.Issue("lonely", "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()) + "/");
    ASSERT_TRUE(world_.StartResponder()) << world_.error();
    SaveTreatUnknown(settings::DefaultSettingsLocation(), false);
    SaveTreatUnknown(settings::SystemSettingsLocation(), false);
    ASSERT_TRUE(world_.StartService()) << world_.error();

    // The system user's scope: the issuer as the store listing names it, mapped to the responder.
    const std::vector<std::string> as_system = {"--user", "SYSTEM", lonely};
    EXPECT_TRUE(AnswerArrives(std::nullopt, as_system, kNoCheck)) << last_;
    LoadSystemUser();
    Collected().clear();
    ASSERT_EQ(EnumCertsInStoreA("Root", Collect), 1);
    const auto ca = std::find_if(Collected().begin(), Collected().end(), [](const Record& r) {
        return r.display == u"Provider Test Root";
    });
    ASSERT_NE(ca, Collected().end());
    ASSERT_EQ(
        SetIssuerResponderFromCertA(Utf8(ca->store).c_str(), Utf8(ca->issuer).c_str(),
                                    Utf8(ca->public_key).c_str(), Utf8(ca->serial).c_str(),
                                    Utf8(ca->display).c_str(), world_.responder_url().c_str(), 1),
        1);
    ASSERT_EQ(SaveSystemUser(), 1);
    EXPECT_TRUE(AnswerArrives(std::nullopt, as_system, kGood)) << last_;

    // A user's own scope, saved from the user's own process.
    EXPECT_TRUE(AnswerArrives(alice, {lonely}, kNoCheck)) << last_;
    Answers saved =
        Drive({"LoadCurrentUser", "SetTreatUnknownAsError#-1", "SaveCurrentUser"}, alice);
    EXPECT_EQ(saved["SaveCurrentUser"], "1");
    EXPECT_TRUE(AnswerArrives(alice, {lonely}, kRevoked)) << last_;

    // The defaults, saved without a new UpdateVersion: only the announcement reloads bob.
    EXPECT_TRUE(AnswerArrives(bob, {lonely}, kNoCheck)) << last_;
    LoadDefault();
    SetTreatUnknownAsError(-1);
    ASSERT_EQ(SaveDefault(), 1);
    EXPECT_TRUE(AnswerArrives(bob, {lonely}, kRevoked)) << last_;
}

}  // namespace
}  // namespace stellcon_test
