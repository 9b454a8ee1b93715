#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace reg = platform::registry;
using platform::kErrorSuccess;

constexpr int kValueCount = 3000;
constexpr size_t kValueBytes = 1024;  // the whole save outgrows SQLite's page cache
constexpr std::u16string_view kBigKey = u"Software\\Tallowmere\\Quorvane\\Big";

std::u16string ValueName(int i) {
    return platform::ToU16("Value" + std::to_string(i));
}

// What a save does once it has signalled that it is half done.
enum class AtHalf { kGoOn, kStop };

// One save of every value, each filled with `generation`. Half way it writes a byte to
// `signal_fd` (when given) and, with AtHalf::kStop, waits there until it is killed.
platform::ErrorCode SaveGeneration(uint8_t generation, int signal_fd,
                                   AtHalf at_half = AtHalf::kGoOn) {
    reg::Key key;
    platform::ErrorCode err = reg::Key::Create(reg::Root::LocalMachine, kBigKey, key);
    if (err != kErrorSuccess)
        return err;
    reg::Transaction save(key);
    if (save.error() != kErrorSuccess)
        return save.error();
    const std::vector<uint8_t> data(kValueBytes, generation);
    for (int i = 0; i < kValueCount; ++i) {
        err = key.SetBinary(ValueName(i), data);
        if (err != kErrorSuccess)
            return err;
        if (i == kValueCount / 2 && signal_fd >= 0) {
            const char ready = 'r';
            if (write(signal_fd, &ready, 1) != 1)
                return platform::kErrorWriteFault;
            while (at_half == AtHalf::kStop)
                pause();
        }
    }
    return save.Commit();
}

// Every value present and all of one generation.
void ExpectOneWholeGeneration() {
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, kBigKey, reg::Access::Read, key),
              kErrorSuccess);
    std::vector<reg::ValueEntry> values;
    ASSERT_EQ(key.EnumValues(values), kErrorSuccess);
    ASSERT_EQ(values.size(), static_cast<size_t>(kValueCount));
    std::vector<uint8_t> first;
    ASSERT_EQ(key.GetBinary(ValueName(0), first), kErrorSuccess);
    ASSERT_EQ(first.size(), kValueBytes);
    for (int i = 0; i < kValueCount; ++i) {
        std::vector<uint8_t> data;
        ASSERT_EQ(key.GetBinary(ValueName(i), data), kErrorSuccess);
        ASSERT_EQ(data, first) << "value " << i << " is of another save";
    }
}

TEST(RegistryAtomicSave, SigkillMidSaveLeavesAllOrNothing) {
    stwtest::TempRoot root;
    ASSERT_EQ(SaveGeneration(1, -1), kErrorSuccess);
    // Kill points from the middle of writing the values to around the commit.
    for (int delay_ms : {0, 2, 10, 40, 120}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            for (uint8_t generation = 2;; ++generation) {
                if (SaveGeneration(generation, fds[1]) != kErrorSuccess)
                    _exit(3);
            }
        }
        close(fds[1]);
        char ready = 0;
        ASSERT_EQ(read(fds[0], &ready, 1), 1) << "the child's save did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        ExpectOneWholeGeneration();
    }
}

// Kills a process of this test's user in the middle of a save of a new generation, however
// slowly this process gets to the kill.
void KillMidSave() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        SaveGeneration(2, fds[1], AtHalf::kStop);
        _exit(0);
    }
    close(fds[1]);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(fds[0]);
}

// Users read the last whole save at once, even while a save that was cut short waits for root
// to roll it back.
TEST(RegistryAtomicSave, ReadersWithoutWriteRightsSeeTheLastWholeSave) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    ASSERT_EQ(SaveGeneration(1, -1), kErrorSuccess);
    KillMidSave();
    const std::vector<std::string> query = {stwtest::BuildTool("tools/stwreg/stwreg"), "query",
                                            "HKLM\\Software\\Tallowmere\\Quorvane\\Big", "/v",
                                            "Value0"};
    auto before = stwtest::RunCommand(query, alice.as());
    EXPECT_EQ(before.exit_code, 0) << before.err;
    EXPECT_NE(before.out.find("REG_BINARY    0101"), std::string::npos);
    ExpectOneWholeGeneration();  // root's open rolls the cut save back
}

// Writers in several processes wait for each other instead of failing.
TEST(RegistryAtomicSave, ConcurrentWritersAllLand) {
    stwtest::TempRoot root;
    constexpr int kWriters = 8;
    constexpr int kRounds = 5;
    {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, u"Software\\Shared", key),
                  kErrorSuccess);
        reg::Transaction hold(key);  // everyone starts while this save is still open
        ASSERT_EQ(key.SetDword(u"start", 1), kErrorSuccess);
        std::vector<stwtest::ChildProcess> writers(kWriters);
        for (int w = 0; w < kWriters; ++w) {
            std::string script = "for r in";
            for (int r = 0; r < kRounds; ++r)
                script += " " + std::to_string(r);
            script += "; do \"$0\" add 'HKLM\\Software\\Shared' /v w" + std::to_string(w) +
                      "r$r /t REG_DWORD /d $r || exit 1; done";
            ASSERT_TRUE(
                writers[w].Start({"sh", "-c", script, stwtest::BuildTool("tools/stwreg/stwreg")}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(hold.Commit(), kErrorSuccess);
        for (auto& writer : writers) {
            auto status = writer.Wait(std::chrono::seconds(60));
            ASSERT_TRUE(status);
            EXPECT_EQ(*status, 0) << writer.output();
        }
    }
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Shared", reg::Access::Read, key),
              kErrorSuccess);
    std::vector<reg::ValueEntry> values;
    ASSERT_EQ(key.EnumValues(values), kErrorSuccess);
    EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kRounds + 1));
}

TEST(RegistryAtomicSave, OtherProcessesSeeASaveOnlyWhenCommitted) {
    stwtest::TempRoot root;
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, u"Software\\Tallowmere", key),
              kErrorSuccess);
    ASSERT_EQ(key.SetString(u"State", u"old"), kErrorSuccess);
    const std::vector<std::string> query = {stwtest::BuildTool("tools/stwreg/stwreg"), "query",
                                            "HKLM\\Software\\Tallowmere"};
    {
        reg::Transaction save(key);
        ASSERT_EQ(save.error(), kErrorSuccess);
        ASSERT_EQ(key.SetString(u"State", u"new"), kErrorSuccess);
        ASSERT_EQ(key.SetDword(u"Extra", 1), kErrorSuccess);
        auto during = stwtest::RunCommand(query);
        EXPECT_EQ(during.exit_code, 0) << during.err;
        EXPECT_NE(during.out.find("REG_SZ    old"), std::string::npos) << during.out;
        EXPECT_EQ(during.out.find("Extra"), std::string::npos) << during.out;
        ASSERT_EQ(save.Commit(), kErrorSuccess);
    }
    auto after = stwtest::RunCommand(query);
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_NE(after.out.find("REG_SZ    new"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("Extra    REG_DWORD    0x1"), std::string::npos) << after.out;
}

}  // namespace
