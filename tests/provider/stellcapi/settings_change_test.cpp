// The provider keeps each caller's settings from call to call inside one application: every way
// a user's settings can change must still reach that user's very next check. The checks are made
// in this process (one loaded dispatcher and provider for all of them), by threads acting as
// real users, against the real service and a real responder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/crypt/revocation_api.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "tests/provider/stellcapi/provider_world.h"

namespace {

namespace fs = std::filesystem;

// The dwError a check returns once EnableAgent is off for the caller's scope.
constexpr DWORD kSwitchedOff = CRYPT_E_NO_REVOCATION_CHECK;
// The name put into a type-42 record so the check uses the system user's settings.
constexpr char16_t kSystemName[] = u"SYSTEM";

// Before each test the world is prepared, a "good" certificate issued, and the responder and
// service started. Every check goes through the dispatcher's CertVerifyRevocation in this process,
// not through a directly loaded export.
class SettingsChangeTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
        const std::string der = stwtest::ReadFileBytes(world_.Issue("good"));
        good_ = CertCreateCertificateContext(X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), der.size());
        ASSERT_NE(good_, nullptr);
        ASSERT_TRUE(world_.StartResponder()) << world_.error();
        ASSERT_TRUE(world_.StartService()) << world_.error();
    }
    void TearDown() override {
        world_.StopService();
        CertFreeCertificateContext(good_);
    }

    // dwError of one check of the good certificate, made on a thread acting as `user` (this
    // process's own account when none); with `as_system`, in the system user's name (type 42).
    DWORD Check(const std::optional<stwtest::TestUser>& user, bool as_system = false) {
        CERT_REVOCATION_STATUS status{};
        status.cbSize = sizeof status;
        // The impersonation lives only inside this thread's lambda, so the test's own thread never
        // changes identity.
        std::thread caller([&] {
            std::optional<platform::Impersonation> acting;
            if (user) {
                acting.emplace(user->uid, user->gid);
                if (!acting->ok())
                    return;
            }
            void* contexts[] = {const_cast<CERT_CONTEXT*>(good_)};
            PCCERT_CONTEXT certificates[] = {good_};
            // The record carries the system name and one certificate; the record's address is
            // passed as the list, with a count of 1.
            STWK_USER_REVOCATION_RECORD record{kSystemName, 1, certificates};
            if (as_system)
                CertVerifyRevocation(X509_ASN_ENCODING, STWK_USER_REVOCATION_TYPE, 1,
                                     reinterpret_cast<void**>(&record), 0, nullptr, &status);
            else
                CertVerifyRevocation(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts,
                                     0, nullptr, &status);
        });
        caller.join();
        return status.dwError;
    }

    // Saves a whole settings scope, on a thread acting as `user` when one is given.
    static void Save(std::u16string_view location, bool enable_agent, int32_t update_version,
                     const std::optional<stwtest::TestUser>& user = std::nullopt) {
        bool saved = false;
        // The whole Settings object is saved, so both EnableAgent and UpdateVersion are written
        // together, while acting as `user` when one is given.
        std::thread writer([&] {
            std::optional<platform::Impersonation> acting;
            if (user)
                acting.emplace(user->uid, user->gid);
            settings::Settings settings;
            settings.SetEnableAgent(enable_agent);
            settings.SetUpdateVersion(update_version);
            saved = settings.SaveToLocation(location);
        });
        writer.join();
        ASSERT_TRUE(saved) << platform::Utf16ToUtf8(location);
    }

    // One value written by another process, as a user's own tool or the console would.
    static void WriteDword(const std::string& key, const std::string& name, uint32_t value,
                           const std::optional<stwtest::TestUser>& user = std::nullopt) {
        // stwreg runs as a separate process, so the provider cannot have learned of the change
        // through a write of its own.
        auto run = stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "add", key, "/v",
                                        name, "/t", "REG_DWORD", "/d", std::to_string(value)},
                                       user ? std::optional(user->as()) : std::nullopt);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
    PCCERT_CONTEXT good_ = nullptr;
};

constexpr char kUserKey[] = "HKCU\\Software\\Tallowmere\\Quorvane\\Settings";
constexpr char kSystemKey[] = "HKLM\\Software\\Tallowmere\\Quorvane\\DravESettings";

// Each section changes one user's settings by a different path and checks that the next check of
// that user sees it, while the other user's answer does not change.
TEST_F(SettingsChangeTest, EveryWayAUsersSettingsChangeReachesTheirNextCheck) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    const fs::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    // Defaults and the system scope start enabled at UpdateVersion 1, and alice's own scope is
    // enabled at 5.
    Save(settings::DefaultSettingsLocation(), true, 1);
    Save(settings::SystemSettingsLocation(), true, 1);
    Save(settings::CurrentUserSettingsLocation(), true, 5, alice);
    ASSERT_EQ(Check(alice), 0u);
    ASSERT_EQ(Check(bob), 0u);
    ASSERT_EQ(Check(std::nullopt, true), 0u);

    {
        SCOPED_TRACE("a value written by another process of the user");
        WriteDword(kUserKey, "EnableAgent", 0, alice);
        EXPECT_EQ(Check(alice), kSwitchedOff);
        EXPECT_EQ(Check(bob), 0u) << "another user of the same process keeps their own";
        WriteDword(kUserKey, "EnableAgent", 1, alice);
        EXPECT_EQ(Check(alice), 0u);
    }
    {
        SCOPED_TRACE("a settings file imported in place of the registry key");
        // The registry key is deleted first, so the imported file is the only source of alice's
        // settings.
        auto removed = stwtest::RunCommand(
            {stwtest::BuildTool("tools/stwreg/stwreg"), "delete", kUserKey}, alice.as());
        ASSERT_EQ(removed.exit_code, 0) << removed.err;
        const fs::path file = settings::UserSettingsFile(alice_home);
        // The file holds EnableAgent off at UpdateVersion 5; alice's next check must import it.
        Save(platform::Utf8ToUtf16(file.string()), false, 5, alice);
        EXPECT_EQ(Check(alice), kSwitchedOff);
        EXPECT_FALSE(fs::exists(file)) << "the file is imported and deleted";
        EXPECT_EQ(Check(bob), 0u);
    }
    {
        SCOPED_TRACE("the defaults raised past the user's UpdateVersion");
        // Defaults at 6 with EnableAgent off; bob has no scope of his own, so he follows them.
        Save(settings::DefaultSettingsLocation(), false, 6);
        EXPECT_EQ(Check(bob), kSwitchedOff) << "bob has no settings of his own";
        Save(settings::CurrentUserSettingsLocation(), true, 9, alice);
        EXPECT_EQ(Check(alice), 0u);
        // Defaults at 10 pass alice's 9, so their EnableAgent off replaces hers.
        Save(settings::DefaultSettingsLocation(), false, 10);
        EXPECT_EQ(Check(alice), kSwitchedOff) << "the defaults win over UpdateVersion 9";
        // Defaults at 11 with EnableAgent on turn both users back on.
        Save(settings::DefaultSettingsLocation(), true, 11);
        EXPECT_EQ(Check(alice), 0u);
        EXPECT_EQ(Check(bob), 0u);
    }
    {
        SCOPED_TRACE("the system user's scope, asked for by a type-42 record");
        // Written with no user switch, into the machine's system-settings key; alice's own scope
        // must not be affected.
        WriteDword(kSystemKey, "EnableAgent", 0);
        EXPECT_EQ(Check(std::nullopt, true), kSwitchedOff);
        EXPECT_EQ(Check(std::nullopt), kSwitchedOff) << "root's own calls are the system user's";
        EXPECT_EQ(Check(alice), 0u);
        WriteDword(kSystemKey, "EnableAgent", 1);
        EXPECT_EQ(Check(std::nullopt, true), 0u);
    }
}

}  // namespace
