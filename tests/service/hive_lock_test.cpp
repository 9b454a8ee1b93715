// A hostile local user against the running service with the locks she can take on registry
// files: on her own hive, and on whatever she can open of the machine's. Root's writes go
// through, and the other users are answered by their own settings, promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/folders.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "tests/platform/registry/hive_locker.h"
#include "tests/service/service_process_fixture.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using service_test::kNoCheck;
using service_test::Name;

constexpr char kGood[] = "error=0x00000000";
constexpr char kGoodLog[] = "STWK_Log_Good.txt";
// How long a victim's check or one of root's writes may take while the attack runs.
constexpr auto kPrompt = 5s;

// Bob is a victim with settings of his own, as is the system user; Alice is hostile. A CA the
// machine trusts has issued "good", which its responder answers, and "unreachable", whose
// responder nobody answers: the victims' settings say to answer that "unknown" and to log
// every good answer, where the defaults would say "revoked" and log none.
class HiveLockTest : public service_test::ServiceProcessTest {
  protected:
    void SetUp() override {
        ServiceProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (auto [user, login] :
             {std::pair{&alice_, stwtest::kUserAlice}, std::pair{&bob_, stwtest::kUserBob}}) {
            std::string why;
            *user = stwtest::EnsureTestUser(login, &why);
            if (!*user)
                GTEST_SKIP() << "needs test user " << login << ": " << why;
        }
        alice_home_ = stwtest::PrepareHomeUnderRoot(*alice_);
        bob_home_ = stwtest::PrepareHomeUnderRoot(*bob_);
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "lock-ca", "/CN=Hive Lock Root/O=Stwk"));
        ASSERT_TRUE(stwtest::TrustInMachineRoot(ca_->self().der));
        Publish(ca_->self(), "lock-root.der");
        const int port = stwtest::FreeTcpPort();
        Publish(Issue("good", port), "good.der");
        Publish(Issue("unreachable", stwtest::FreeTcpPort()), "unreachable.der");
        stwtest::CertSpec signer;
        signer.subject = "/CN=Hive Lock Responder/O=Stwk";
        signer.ocsp_signing = true;
        signer.ocsp_nocheck = true;
        stwtest::ResponderOptions options;
        options.port = port;
        ASSERT_TRUE(responder_.Start(*ca_, ca_->Issue("responder", signer), options));

        ASSERT_TRUE(settings::Settings().SaveToLocation(settings::DefaultSettingsLocation()));
        settings::Settings system;
        VictimsSettings(system);
        ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
        platform::Impersonation as_bob(bob_->uid, bob_->gid);
        ASSERT_TRUE(as_bob.ok());
        settings::Settings own;
        VictimsSettings(own);
        ASSERT_TRUE(own.SaveToLocation(settings::CurrentUserSettingsLocation()));
    }
    static void VictimsSettings(settings::Settings& settings) {
        settings.SetTreatUnknownAsError(false);
        settings.SetLoggingGood(1);
    }
    stwtest::IssuedCert Issue(const std::string& name, int responder_port) {
        stwtest::CertSpec spec;
        spec.subject = "/CN=" + name + "/O=Stwk";
        spec.aia_ocsp_url = "http://127.0.0.1:" + std::to_string(responder_port) + "/";
        return ca_->Issue(name, spec);
    }
    void Publish(const stwtest::IssuedCert& cert, const std::string& file) {
        fs::copy_file(cert.der, certs_ / file);
        fs::permissions(certs_ / file, fs::perms(0644));
    }
    std::vector<std::string> CheckArgs(std::optional<stwtest::TestUser> as,
                                       const std::string& name) {
        return {stwtest::BuildTool("tests/service/service_client"),
                "revoke",
                as ? Name(as->uid) : "SYSTEM",
                "self",
                "/home",
                (certs_ / (name + ".der")).string(),
                (certs_ / "lock-root.der").string()};
    }
    // Each victim's checks are answered by the victim's own settings, promptly, and logged as
    // those settings ask.
    void ExpectVictimsServed(const char* when) {
        const fs::path system_log =
            fs::path(platform::Utf16ToUtf8(settings::LoadSystemSettings()->LogDirectory())) /
            kGoodLog;
        for (auto [who, log] : {std::pair{std::optional(*bob_), LogFile(bob_home_, kGoodLog)},
                                std::pair{std::optional<stwtest::TestUser>(), system_log}}) {
            const std::string name = who ? who->login : "SYSTEM";
            const size_t logged = Entries(log);
            for (auto [cert, expected] : {std::pair{"good", kGood}, {"unreachable", kNoCheck}}) {
                const auto start = Clock::now();
                auto answer = stwtest::RunCommand(CheckArgs(who, cert),
                                                  who ? std::optional(who->as()) : std::nullopt);
                EXPECT_LT(Clock::now() - start, kPrompt) << name << " waited " << when;
                EXPECT_NE(answer.out.find(expected), std::string::npos)
                    << name << " about " << cert << " " << when << ": " << answer.out << answer.err;
            }
            EXPECT_EQ(Entries(log), logged + 1) << name << "'s good log " << when;
        }
    }
    template <class Write>
    void ExpectPromptWrite(const char* what, Write write) {
        const auto start = Clock::now();
        EXPECT_TRUE(write()) << what;
        EXPECT_LT(Clock::now() - start, kPrompt) << what;
    }

    std::optional<stwtest::TestUser> alice_, bob_;
    fs::path alice_home_, bob_home_;
    std::optional<stwtest::TestCa> ca_;
    stwtest::OcspResponder responder_;
};

TEST_F(HiveLockTest, AUserWhoLocksHerOwnHiveHoldsUpNoOtherUser) {
    auto own = stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "add",
                                    "HKCU\\Software\\Tallowmere\\Quorvane\\Settings", "/v",
                                    "UpdateVersion", "/t", "REG_DWORD", "/d", "0"},
                                   alice_->as());
    ASSERT_EQ(own.exit_code, 0) << own.err;
    const auto lockers = stwtest::HoldEveryLock(
        *alice_, {alice_home_ / ".config/Tallowmere/Stellwick/registry.hive"});
    const std::string& sqlite = lockers[stwtest::kSqliteLocker].output();
    ASSERT_NE(sqlite.find("sqlite-exclusive"), std::string::npos) << sqlite;
    StartService();

    // Her first check makes the service wait on her hive; everyone else's goes on meanwhile.
    stwtest::ChildProcess hers;
    ASSERT_TRUE(hers.Start(CheckArgs(alice_, "good"), alice_->as()));
    std::this_thread::sleep_for(300ms);
    ExpectVictimsServed("while her hive is locked");
    EXPECT_TRUE(hers.WaitForOutput("reason=", 60s)) << hers.output();
    // Her settings could not be read: the defaults answered her, and the log says so.
    EXPECT_TRUE(
        syslog_.WaitFor("Unable to load registry hive for user [" + Name(alice_->uid) + "]", 10s))
        << syslog_.received();
    EXPECT_EQ(StopService(), 0) << service_.output();
}

TEST_F(HiveLockTest, NoLockAUserCanTakeHoldsUpRootsWritesOrOtherUsersChecks) {
    StartService();
    ExpectVictimsServed("before");
    const fs::path registry = platform::CommonAppData() / "registry";
    {
        const auto lockers =
            stwtest::HoldEveryLock(*alice_, {registry, platform::RuntimeDir() / "objects"});
        const std::string& raw = lockers[stwtest::kRawLocker].output();
        EXPECT_EQ(raw.find("writable"), std::string::npos) << raw;
        ExpectVictimsServed("while she holds the machine hive's locks");
        // The writers that keep the machine's settings: a package's step, a value set by hand,
        // an administrator's save of the defaults and of the system user's settings.
        ExpectPromptWrite("a package step", [] {
            auto step = stwtest::RunCommand({stwtest::BuildTool("setup/stellinst-run"),
                                             "IncrementServerSettingsUpdateVersion"});
            return step.exit_code == 0;
        });
        ExpectPromptWrite("stwreg add", [] {
            auto added = stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "add",
                                              "HKLM\\Software\\Tallowmere\\Quorvane\\Probe", "/v",
                                              "Written", "/d", "yes"});
            return added.exit_code == 0;
        });
        for (const std::u16string& location :
             {settings::DefaultSettingsLocation(), settings::SystemSettingsLocation()}) {
            ExpectPromptWrite("an administrator's save", [&] {
                // One value changed, saved and announced as the console's library does.
                settings::Settings saved;
                if (!saved.LoadFromLocation(location))
                    return false;
                saved.SetMaxLogSize(saved.GetMaxLogSize() + 1);
                return saved.Save();
            });
        }
        ExpectVictimsServed("after root's writes, while she still holds the locks");
    }
    ExpectVictimsServed("after");
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// Alice's settings were stored by a newer version: the service cannot read them, answers her by
// the defaults, and logs that it does, naming her.
TEST_F(HiveLockTest, SettingsThatCannotBeReadGiveWayToTheDefaultsAndTheLogSaysSo) {
    auto newer = stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "add",
                                      "HKCU\\Software\\Tallowmere\\Quorvane\\Settings", "/v",
                                      "SettingsVersion", "/t", "REG_DWORD", "/d", "99"},
                                     alice_->as());
    ASSERT_EQ(newer.exit_code, 0) << newer.err;
    StartService();
    auto answer = stwtest::RunCommand(CheckArgs(alice_, "good"), alice_->as());
    EXPECT_NE(answer.out.find(kGood), std::string::npos) << answer.out << answer.err;
    EXPECT_TRUE(
        syslog_.WaitFor("Unable to load registry hive for user [" + Name(alice_->uid) + "]", 10s))
        << syslog_.received();
    EXPECT_EQ(StopService(), 0) << service_.output();
}

}  // namespace
