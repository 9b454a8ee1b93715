// A hostile local user beside the victims, against the real service, the real responder and the
// real registry: whatever the hostile user does to the shared names, his own settings or his own
// logs, the victims (another user and the system user) are answered correctly and promptly while
// it goes on and afterwards, nothing is lost from their logs, and the hostile user gets access
// denied or a harmless result.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/channels/service_names.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "common/settings/settings_write_lock.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"
#include "tests/provider/stellcapi/provider_world.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace stwtest::check_answers;
// A victim's answer is due within this; it only ends a check that hangs.
constexpr auto kAnswerLimit = 10s;
// How long an attack runs before and while the victims ask.
constexpr auto kAttackLead = 1s;

constexpr char kRevocationReady[] = "Global\\....pipe.stwk-capi-channel-ready";
constexpr char kNotificationReady[] = "Global\\....pipe.stwk-notification-channel-ready";
constexpr char kMachineRefresh[] = "Global\\DefaultUser-service-refresh-settings";

std::string ServiceMutexName() {
    return platform::Utf16ToUtf8(common::MakeKernelObjectName(
        common::KernelObjectKind::Mutex, common::kServiceMutexBase, u"", common::kNoNumber));
}

std::string Dotted(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\\')
            c = '.';
    return out;
}

fs::path LogsOf(const fs::path& home) {
    return home / ".local/share/Tallowmere/Stellwick/Logs";
}

size_t Entries(const fs::path& file) {
    const std::string text = stwtest::ReadFileBytes(file);
    size_t count = 0;
    for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
        ++count;
    return text.empty() ? 0 : count + 1;
}

class ObjectAttackTest;

struct Attack {
    const char* name;
    // Before the service starts (a squat), and once it runs; either may be empty.
    std::function<void(ObjectAttackTest&)> before_start;
    std::function<void(ObjectAttackTest&)> while_running;
};

class ObjectAttackTest : public testing::TestWithParam<Attack> {
  public:
    void StopAttack() {
        for (auto& process : hostile_)
            process.Kill();
    }

    void SetUp() override {
        STWK_REQUIRE_ROOT();
        std::string why;
        auto alice = stwtest::EnsureTestUser(stwtest::kUserAlice, &why);
        auto bob = stwtest::EnsureTestUser(stwtest::kUserBob, &why);
        if (!alice || !bob)
            GTEST_SKIP() << "needs the test users: " << why;
        alice_ = *alice;
        bob_ = *bob;
        alice_home_ = stwtest::PrepareHomeUnderRoot(alice_);
        bob_home_ = stwtest::PrepareHomeUnderRoot(bob_);
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
        good_ = world_.Issue("good");
        revoked_ = world_.Issue("revoked");
        world_.Revoke("revoked", "keyCompromise");
        ASSERT_TRUE(world_.StartResponder()) << world_.error();
        // The defaults log nothing; each user's own settings log good and revoked answers, so
        // their logs show that their own settings were used.
        settings::Settings defaults;
        defaults.SetEnableAgent(true);
        defaults.SetTreatUnknownAsError(false);
        defaults.SetLoggingGood(0);
        defaults.SetLoggingRevoked(0);
        ASSERT_TRUE(defaults.SaveToLocation(settings::DefaultSettingsLocation()));
        SaveOwnSettings(alice_);
        SaveOwnSettings(bob_);
        platform::ErrorCode error = 0;
        ASSERT_TRUE(platform::PrepareObjectFolder(&error)) << error;
    }
    void TearDown() override {
        for (auto& process : hostile_)
            process.Kill();
        world_.StopService();
    }

    // A hostile process of bob's, kept running until the test ends.
    stwtest::ChildProcess& Hostile(const std::vector<std::string>& argv,
                                   const std::string& ready_line = {}) {
        hostile_.emplace_back();
        stwtest::ChildProcess& process = hostile_.back();
        EXPECT_TRUE(process.Start(argv, bob_.as()));
        if (!ready_line.empty()) {
            EXPECT_TRUE(process.WaitForOutput(ready_line, 10s)) << process.output();
        }
        return process;
    }
    // stwobj run to its end as bob; its output.
    std::string Bob(std::vector<std::string> args) {
        args.insert(args.begin(), stwtest::BuildTool("tools/stwobj/stwobj"));
        auto result = stwtest::RunCommand(args, bob_.as());
        return result.out + result.err;
    }
    // A shell loop of bob's that runs the stwobj commands again and again.
    stwtest::ChildProcess& BobLoops(const std::vector<std::vector<std::string>>& commands) {
        std::string body;
        for (const auto& command : commands) {
            body += "'" + stwtest::BuildTool("tools/stwobj/stwobj") + "'";
            for (const auto& arg : command)
                body += " '" + arg + "'";
            body += "; ";
        }
        return Hostile({"sh", "-c", "while :; do " + body + "done"});
    }
    // Holds a shared lock on one byte of a file as bob, as any reader of the file could.
    void BobReadLocks(const fs::path& file, off_t byte) {
        const std::string script =
            "import fcntl, os, sys, time\n"
            "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)\n"
            "fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, int(sys.argv[2]))\n"
            "print('holding', flush=True)\n"
            "time.sleep(3600)\n";
        Hostile({"python3", "-c", script, file.string(), std::to_string(byte)}, "holding");
    }

    fs::path ServiceFile(const std::string& name) const {
        platform::ErrorCode error = 0;
        return platform::ObjectFolder() /
               *platform::ObjectFileName(platform::Utf8ToUtf16(name), &error);
    }
    std::string BobsName() const { return Dotted(stwtest::SystemUserName(bob_.uid)); }

    // Alice and the system user ask for a good and a revoked certificate; each is answered
    // correctly within the limit, and alice's logs gain exactly her entries.
    void VictimsAreAnswered(const char* when) {
        SCOPED_TRACE(when);
        const fs::path good_log = LogsOf(alice_home_) / "STWK_Log_Good.txt";
        const fs::path revoked_log = LogsOf(alice_home_) / "STWK_Log_Revoked.txt";
        const size_t good_before = Entries(good_log);
        const size_t revoked_before = Entries(revoked_log);
        Ask(alice_, {good_.string()}, kExitGood, kGood);
        Ask(alice_, {revoked_.string()}, kExitRevoked, kRevoked);
        Ask(std::nullopt, {"--user", "SYSTEM", good_.string()}, kExitGood, kGood);
        EXPECT_EQ(Entries(good_log), good_before + 1) << "alice's good entry";
        EXPECT_EQ(Entries(revoked_log), revoked_before + 1) << "alice's revoked entry";
    }

    stwtest::ProviderWorld& world() { return world_; }
    const stwtest::TestUser& alice() const { return alice_; }
    const stwtest::TestUser& bob() const { return bob_; }
    const fs::path& alice_home() const { return alice_home_; }
    const fs::path& bob_home() const { return bob_home_; }
    const fs::path& good() const { return good_; }
    const fs::path& revoked() const { return revoked_; }

  private:
    void SaveOwnSettings(const stwtest::TestUser& user) {
        const std::u16string sid = platform::SidText(user.uid);
        ASSERT_EQ(platform::registry::AttachUserHive(sid, user.uid), platform::kErrorSuccess);
        settings::Settings own;
        own.SetEnableAgent(true);
        own.SetTreatUnknownAsError(false);
        own.SetLoggingGood(1);
        own.SetLoggingRevoked(1);
        ASSERT_TRUE(own.SaveToLocation(settings::UsersSettingsLocation(sid)));
        platform::registry::DetachUserHive(sid);
    }
    void Ask(const std::optional<stwtest::TestUser>& as, const std::vector<std::string>& args,
             int code, const char* text) {
        const auto start = std::chrono::steady_clock::now();
        const stwtest::CommandResult answer = world_.Check(as, args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kAnswerLimit) << "a victim waited";
        EXPECT_EQ(answer.exit_code, code) << answer.out << answer.err;
        EXPECT_NE(answer.out.find(text), std::string::npos) << answer.out;
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
    stwtest::TestUser alice_;
    stwtest::TestUser bob_;
    fs::path alice_home_;
    fs::path bob_home_;
    fs::path good_;
    fs::path revoked_;
    std::vector<stwtest::ChildProcess> hostile_;
};

TEST_P(ObjectAttackTest, VictimsAreAnsweredWhileAndAfterTheAttackRuns) {
    if (GetParam().before_start)
        GetParam().before_start(*this);
    ASSERT_TRUE(world().StartService()) << world().error();
    VictimsAreAnswered("before the attack");
    if (GetParam().while_running)
        GetParam().while_running(*this);
    std::this_thread::sleep_for(kAttackLead);
    VictimsAreAnswered("while the attack runs");
    StopAttack();
    VictimsAreAnswered("after the attack");
    EXPECT_EQ(world().StopService(), 0);
    EXPECT_EQ(world().service().output().find("ERROR: AddressSanitizer"), std::string::npos)
        << world().service().output();
    EXPECT_EQ(world().service().output().find("runtime error"), std::string::npos);
}

// A restart with the attack still running: the service starts again and answers.
void RestartService(ObjectAttackTest& self) {
    EXPECT_EQ(self.world().StopService(), 0);
    ASSERT_TRUE(self.world().StartService()) << self.world().error();
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, ObjectAttackTest,
    testing::Values(
        // The ready events are the service's: a user may wait on them, never reset them.
        Attack{"ResetTheReadyEvents", nullptr,
               [](ObjectAttackTest& self) {
                   EXPECT_EQ(self.Bob({"reset", kRevocationReady}), "error 5\n");
                   EXPECT_EQ(self.Bob({"wait", "event", kRevocationReady, "0"}),
                             "waiting\nwait 0x00000000\n");
                   self.BobLoops({{"reset", kRevocationReady}, {"reset", kNotificationReady}});
               }},
        // A user who holds the single-instance mutex open, and read-locks every byte that
        // matters in its file, neither holds it nor keeps the service from starting again.
        Attack{"HoldTheServiceMutexAcrossARestart", nullptr,
               [](ObjectAttackTest& self) {
                   const std::string name = ServiceMutexName();
                   EXPECT_EQ(self.Bob({"wait", "mutex", name, "0"}), "waiting\nwait 0xFFFFFFFF\n");
                   self.Hostile(
                       {stwtest::BuildTool("tools/stwobj/stwobj"), "open", "mutex", name, "--hold"},
                       "holding");
                   self.BobReadLocks(self.ServiceFile(name), platform::kOwnerLock);
                   self.BobReadLocks(self.ServiceFile(name), platform::kPresenceLock);
                   self.BobReadLocks(self.ServiceFile(kRevocationReady), platform::kPresenceLock);
                   RestartService(self);
               }},
        // Names the service needs, taken before it starts: a user cannot make them in the
        // service's folder; what an older release let users leave there (held open, in a
        // folder anyone could write) is cleared away at the start, which the service reports.
        Attack{
            "SquatTheServiceNamesBeforeItStarts",
            [](ObjectAttackTest& self) {
                const std::string name = ServiceMutexName();
                EXPECT_EQ(self.Bob({"create", "mutex", name, "--scope", "published"}), "error 5\n");
                EXPECT_EQ(self.Bob({"create", "event", kRevocationReady, "--scope", "published"}),
                          "error 5\n");
                EXPECT_EQ(self.Bob({"create", "event", kMachineRefresh}), "error 5\n");
                chmod(platform::ObjectFolder().c_str(), 01777);
                for (const std::string& squatted :
                     {name, std::string(kRevocationReady), std::string(kNotificationReady)}) {
                    const fs::path file = self.ServiceFile(squatted);
                    stwtest::RunCommand({"sh", "-c", "printf M > '" + file.string() + "'"},
                                        self.bob().as());
                    ASSERT_TRUE(fs::exists(file));
                    self.BobReadLocks(file, platform::kPresenceLock);
                }
            },
            [](ObjectAttackTest& self) {
                EXPECT_TRUE(self.world().service().WaitForOutput("removed", 5s))
                    << self.world().service().output();
                RestartService(self);
            }},
        // Alice's settings write lock, made by bob before alice's first request: bob cannot
        // make it in her namespace; his own copy of the name is another object. Alice's own
        // settings are used (her logs show it).
        Attack{"SquatAnotherUsersSettingsLock",
               [](ObjectAttackTest& self) {
                   const auto target = settings::MakeSettingsWriteLockTarget(
                       settings::UsersSettingsLocation(platform::SidText(self.alice().uid)));
                   ASSERT_TRUE(target);
                   const std::string name = platform::Utf16ToUtf8(target->name);
                   EXPECT_EQ(self.Bob({"create", "mutex", name, "--scope", "user", "--user",
                                       std::to_string(self.alice().uid)}),
                             "error 5\n");
                   self.Hostile({stwtest::BuildTool("tools/stwobj/stwobj"), "create", "mutex", name,
                                 "--scope", "user", "--user", std::to_string(self.bob().uid),
                                 "--initial", "--hold"},
                                "holding");
               },
               nullptr},
        // Bob silences his own logs every way he can (a pipe at one log's name, another held
        // locked, a third linked to alice's log, the old global logging mutex) and asks all
        // the while: his answers come, alice's entries all land in her own files.
        Attack{"JamOwnLogsAndTheLoggingMutex", nullptr,
               [](ObjectAttackTest& self) {
                   EXPECT_EQ(self.Bob({"create", "mutex", "Global\\TallowmereStellwickLoggingMutex",
                                       "--scope", "published"}),
                             "error 5\n");
                   const fs::path logs = LogsOf(self.bob_home());
                   stwtest::RunCommand({"mkdir", "-p", logs.string()}, self.bob().as());
                   stwtest::RunCommand({"mkfifo", (logs / "STWK_Log_Good.txt").string()},
                                       self.bob().as());
                   stwtest::RunCommand(
                       {"ln", "-sf", (LogsOf(self.alice_home()) / "STWK_Log_Revoked.txt").string(),
                        (logs / "STWK_Log_Revoked.txt").string()},
                       self.bob().as());
                   stwtest::RunCommand({"touch", (logs / "STWK_Log_Error.txt").string()},
                                       self.bob().as());
                   self.Hostile({"python3", "-c",
                                 "import fcntl, os, sys, time\n"
                                 "fd = os.open(sys.argv[1], os.O_RDWR)\n"
                                 "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                 "print('holding', flush=True)\n"
                                 "time.sleep(3600)\n",
                                 (logs / "STWK_Log_Error.txt").string()},
                                "holding");
                   const std::string check = stwtest::BuildTool("tools/stwcheck/stwcheck");
                   self.Hostile({"sh", "-c",
                                 "while :; do '" + check + "' '" + self.good().string() + "'; '" +
                                     check + "' '" + self.revoked().string() + "'; done"});
                   auto own = self.world().Check(self.bob(), {self.good().string()});
                   EXPECT_EQ(own.exit_code, kExitGood) << own.out;
                   EXPECT_TRUE(fs::is_fifo(logs / "STWK_Log_Good.txt"));
               }},
        // Reloads asked for without pause, of bob's own settings (allowed, and spaced) and of
        // everyone's (refused), while bob's requests keep coming.
        Attack{
            "SpinSettingsReloads", nullptr,
            [](ObjectAttackTest& self) {
                const std::string own = "Global\\" + self.BobsName() + "-service-refresh-settings";
                // Bob's refresh event exists once the service has met him.
                EXPECT_EQ(self.world().Check(self.bob(), {self.good().string()}).exit_code,
                          kExitGood);
                EXPECT_EQ(self.Bob({"set", kMachineRefresh}), "error 5\n");
                EXPECT_EQ(self.Bob({"set", own, "--user", std::to_string(self.bob().uid)}),
                          "set\n");
                self.BobLoops({{"set", own, "--user", std::to_string(self.bob().uid)},
                               {"set", kMachineRefresh}});
                const std::string check = stwtest::BuildTool("tools/stwcheck/stwcheck");
                self.Hostile({"sh", "-c",
                              "while :; do '" + check + "' '" + self.good().string() + "'; done"});
            }},
        // Bob's own hive made hostile (a trigger in the database): his requests are answered
        // from the defaults, and nobody else notices.
        Attack{"HostileHive", nullptr,
               [](ObjectAttackTest& self) {
                   const fs::path hive =
                       self.bob_home() / ".config/Tallowmere/Stellwick/registry.hive";
                   ASSERT_TRUE(fs::exists(hive));
                   const auto done = stwtest::RunCommand(
                       {"python3", "-c",
                        "import sqlite3, sys\n"
                        "db = sqlite3.connect(sys.argv[1])\n"
                        "db.execute('CREATE TRIGGER t AFTER INSERT ON vals BEGIN DELETE FROM "
                        "keys; END')\n"
                        "db.commit()\n",
                        hive.string()},
                       self.bob().as());
                   EXPECT_EQ(done.exit_code, 0) << done.err;
                   auto own = self.world().Check(self.bob(), {self.revoked().string()});
                   EXPECT_EQ(own.exit_code, kExitRevoked) << own.out;
               }}),
    [](const testing::TestParamInfo<Attack>& attack) { return std::string(attack.param.name); });

}  // namespace
