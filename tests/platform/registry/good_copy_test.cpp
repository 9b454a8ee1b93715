// The machine hive is root's alone; every other user reads its last good copy, written whole
// after each commit. No lock a user can take holds up root's writes, and a damaged hive never
// becomes the good copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/registry/hive_repair.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/platform/registry/hive_locker.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::kErrorSuccess;

// How long one of root's writes may take while a user holds every lock she can.
constexpr auto kPrompt = 5s;
constexpr std::u16string_view kKey = u"Software\\Copy";
constexpr char kKeyText[] = "HKLM\\Software\\Copy";

fs::path Folder() {
    return platform::CommonAppData() / "registry";
}
fs::path Hive() {
    return Folder() / "machine.hive";
}
fs::path GoodCopy() {
    return Folder() / "machine.hive.good";
}

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> Stwreg(std::vector<std::string> args) {
    args.insert(args.begin(), stwtest::BuildTool("tools/stwreg/stwreg"));
    return args;
}

std::vector<std::string> AddValue(uint32_t value) {
    return Stwreg({"add", kKeyText, "/v", "v", "/t", "REG_DWORD", "/d", std::to_string(value)});
}

std::vector<std::string> QueryValue() {
    return Stwreg({"query", kKeyText, "/v", "v"});
}

std::string Shown(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "REG_DWORD    0x%x", value);
    return text;
}

class GoodCopyTest : public ::testing::Test {
  protected:
    static platform::ErrorCode Set(std::u16string_view name, uint32_t value) {
        reg::Key key;
        platform::ErrorCode error = reg::Key::Create(reg::Root::LocalMachine, kKey, key);
        return error != kErrorSuccess ? error : key.SetDword(name, value);
    }
    static uint32_t Get(std::u16string_view name) {
        reg::Key key;
        uint32_t value = 0;
        EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, kKey, reg::Access::Read, key),
                  kErrorSuccess);
        EXPECT_EQ(key.GetDword(name, value), kErrorSuccess);
        return value;
    }
    stwtest::TempRoot root_;
};

TEST_F(GoodCopyTest, EachCommitIsPublishedWholeAndNothingElse) {
    ASSERT_EQ(Set(u"v", 1), kErrorSuccess);
    EXPECT_EQ(StatOf(Hive()).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(GoodCopy()).st_mode & 07777, 0644u);
    const std::string published = stwtest::ReadFileBytes(GoodCopy());
    EXPECT_EQ(published, stwtest::ReadFileBytes(Hive()));
    {
        reg::Key key;
        ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, kKey, reg::Access::Write, key),
                  kErrorSuccess);
        reg::Transaction save(key);
        ASSERT_EQ(save.error(), kErrorSuccess);
        ASSERT_EQ(key.SetDword(u"v", 2), kErrorSuccess);
        ASSERT_EQ(key.SetDword(u"w", 2), kErrorSuccess);
        EXPECT_EQ(stwtest::ReadFileBytes(GoodCopy()), published) << "a save still open";
    }
    EXPECT_EQ(stwtest::ReadFileBytes(GoodCopy()), published) << "a save rolled back";
    ASSERT_EQ(Set(u"v", 3), kErrorSuccess);
    EXPECT_EQ(stwtest::ReadFileBytes(GoodCopy()), stwtest::ReadFileBytes(Hive()));
}

TEST_F(GoodCopyTest, NoLockAUserCanTakeHoldsUpRootsWrites) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_EQ(Set(u"v", 1), kErrorSuccess);
    const auto lockers = stwtest::HoldEveryLock(alice, {Folder()});
    const std::string& raw = lockers[stwtest::kRawLocker].output();
    EXPECT_EQ(raw.find("writable"), std::string::npos) << raw;
    EXPECT_NE(raw.find("held " + GoodCopy().string() + " record-read"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("held " + Hive().string() + " "), std::string::npos) << raw;
    const std::string& sqlite = lockers[stwtest::kSqliteLocker].output();
    EXPECT_NE(sqlite.find("held " + GoodCopy().string() + " sqlite-read"), std::string::npos)
        << sqlite;

    // Root writes from another process and from this one, each at once.
    auto start = Clock::now();
    auto added = stwtest::RunCommand(AddValue(2));
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_LT(Clock::now() - start, kPrompt);
    start = Clock::now();
    EXPECT_EQ(Set(u"v", 3), kErrorSuccess);
    EXPECT_LT(Clock::now() - start, kPrompt);
    // And she reads what root wrote, whatever she holds.
    auto read = stwtest::RunCommand(QueryValue(), alice.as());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_NE(read.out.find(Shown(3)), std::string::npos) << read.out;
}

// An earlier version left the hive readable by all, so a user may have it open still.
TEST_F(GoodCopyTest, AHiveUsersCouldOpenIsReplacedByOneOnlyRootOpens) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_EQ(Set(u"v", 1), kErrorSuccess);
    ASSERT_EQ(chmod(Hive().c_str(), 0644), 0);
    ASSERT_TRUE(fs::remove(GoodCopy()));
    const ino_t was = StatOf(Hive()).st_ino;
    const auto lockers = stwtest::HoldEveryLock(alice, {Hive()});
    const std::string& sqlite = lockers[stwtest::kSqliteLocker].output();
    ASSERT_NE(sqlite.find("sqlite-read"), std::string::npos) << sqlite;

    const auto start = Clock::now();
    auto added = stwtest::RunCommand(AddValue(2));
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_LT(Clock::now() - start, kPrompt);
    EXPECT_NE(StatOf(Hive()).st_ino, was);
    EXPECT_EQ(StatOf(Hive()).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(GoodCopy()).st_mode & 07777, 0644u);
    auto read = stwtest::RunCommand(QueryValue(), alice.as());
    EXPECT_NE(read.out.find(Shown(2)), std::string::npos) << read.out << read.err;
}

TEST_F(GoodCopyTest, ADamagedHiveIsNeverPublished) {
    {
        reg::Key filler;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, u"Software\\Filler", filler),
                  kErrorSuccess);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(filler.SetBinary(u"value" + platform::ToU16(std::to_string(i)),
                                       std::vector<uint8_t>(1000, static_cast<uint8_t>(i))),
                      kErrorSuccess);
    }
    ASSERT_EQ(Set(u"v", 1), kErrorSuccess);
    const std::string published = stwtest::ReadFileBytes(GoodCopy());
    // A page in the middle, among the filler's values, which the next write does not touch.
    constexpr off_t kPage = 4096;
    const off_t size = static_cast<off_t>(fs::file_size(Hive()));
    ASSERT_GE(size, 8 * kPage);
    {
        const int fd = open(Hive().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string garbage(kPage, '\xff');
        EXPECT_EQ(pwrite(fd, garbage.data(), kPage, (size / kPage / 2) * kPage), kPage);
        close(fd);
    }
    EXPECT_NE(Set(u"v", 2), kErrorSuccess);
    EXPECT_EQ(stwtest::ReadFileBytes(GoodCopy()), published);
}

TEST_F(GoodCopyTest, ALostHiveOrCopyIsMadeAgain) {
    ASSERT_EQ(Set(u"v", 1), kErrorSuccess);
    // A copy that does not hold what the hive holds is written again at the check.
    ASSERT_TRUE(fs::remove(GoodCopy()));
    EXPECT_EQ(reg::RepairMachineHive().damage, reg::HiveDamage::kNone);
    EXPECT_EQ(stwtest::ReadFileBytes(GoodCopy()), stwtest::ReadFileBytes(Hive()));

    // A hive that is gone is restored from its copy, and the check says so.
    ASSERT_TRUE(fs::remove(Hive()));
    const reg::MachineHiveRepair repair = reg::RepairMachineHive();
    EXPECT_EQ(repair.damage, reg::HiveDamage::kMissing);
    EXPECT_EQ(repair.error, kErrorSuccess);
    EXPECT_EQ(repair.good_copy, GoodCopy());
    EXPECT_EQ(repair.keys_saved, 2u);
    EXPECT_EQ(repair.values_saved, 1u);
    EXPECT_EQ(Get(u"v"), 1u);
    EXPECT_EQ(StatOf(Hive()).st_mode & 07777, 0600u);

    // A write that comes first makes it again the same way.
    ASSERT_TRUE(fs::remove(Hive()));
    ASSERT_EQ(Set(u"w", 2), kErrorSuccess);
    EXPECT_EQ(Get(u"v"), 1u);
    EXPECT_EQ(Get(u"w"), 2u);
}

}  // namespace
