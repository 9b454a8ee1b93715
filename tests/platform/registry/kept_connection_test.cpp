// A thread keeps its hive connections between uses while they stay valid, and readers keep what
// they read by the hive's change stamp. Both must notice every change made by others.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using platform::kErrorSuccess;

constexpr std::u16string_view kKey = u"Software\\Kept";

fs::path MachineHive() {
    return platform::CommonAppData() / "registry" / "machine.hive";
}

void Sql(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class KeptConnectionTest : public ::testing::Test {
  protected:
    void SetValue(uint32_t value) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, kKey, key), kErrorSuccess);
        ASSERT_EQ(key.SetDword(u"v", value), kErrorSuccess);
    }
    platform::ErrorCode GetValue(uint32_t& value) {
        reg::Key key;
        platform::ErrorCode error =
            reg::Key::Open(reg::Root::LocalMachine, kKey, reg::Access::Read, key);
        return error != kErrorSuccess ? error : key.GetDword(u"v", value);
    }
    static reg::ChangeStamp Stamp() {
        auto stamp = reg::HiveChangeStamp(reg::Root::LocalMachine);
        EXPECT_TRUE(stamp.has_value());
        return stamp.value_or(reg::ChangeStamp{});
    }

    stwtest::TempRoot root_;
};

TEST_F(KeptConnectionTest, TheStampMovesWithEveryCommitAndEveryNewFile) {
    EXPECT_FALSE(Stamp().exists) << "no hive yet";
    SetValue(1);
    const reg::ChangeStamp written = Stamp();
    EXPECT_TRUE(written.exists);
    uint32_t value = 0;
    ASSERT_EQ(GetValue(value), kErrorSuccess);
    EXPECT_EQ(Stamp(), written) << "reading changes nothing";

    // Another process commits twice in quick succession: each commit shows.
    for (int i = 0; i < 2; ++i) {
        const reg::ChangeStamp before = Stamp();
        auto run = stwtest::RunCommand({stwtest::BuildTool("tools/stwreg/stwreg"), "add",
                                        "HKLM\\Software\\Kept", "/v", "v", "/t", "REG_DWORD", "/d",
                                        std::to_string(10 + i)});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(Stamp(), before);
    }

    // The same bytes in another file put in its place are another hive.
    const reg::ChangeStamp before_copy = Stamp();
    fs::copy_file(MachineHive(), MachineHive().string() + ".new");
    fs::rename(MachineHive().string() + ".new", MachineHive());
    EXPECT_NE(Stamp(), before_copy);

    fs::remove(MachineHive());
    EXPECT_FALSE(Stamp().exists);
}

// A kept connection to a file that was replaced would read the old, unlinked file.
TEST_F(KeptConnectionTest, AHiveReplacedUnderAKeptConnectionIsReadAnew) {
    SetValue(1);
    const fs::path copy = MachineHive().string() + ".new";
    fs::copy_file(MachineHive(), copy);
    Sql(copy, "UPDATE vals SET data = x'02000000'");
    fs::rename(copy, MachineHive());
    uint32_t value = 0;
    ASSERT_EQ(GetValue(value), kErrorSuccess);
    EXPECT_EQ(value, 2u);
}

// The schema was checked when the connection was made; a trigger slipped in later must be
// refused all the same.
TEST_F(KeptConnectionTest, ASchemaChangedUnderAKeptConnectionIsCheckedAgain) {
    SetValue(1);
    Sql(MachineHive(), "CREATE TRIGGER t AFTER INSERT ON vals BEGIN DELETE FROM keys; END");
    uint32_t value = 0;
    EXPECT_EQ(GetValue(value), platform::kErrorBadDb);
    Sql(MachineHive(), "DROP TRIGGER t");
    ASSERT_EQ(GetValue(value), kErrorSuccess);
    EXPECT_EQ(value, 1u);
}

}  // namespace
