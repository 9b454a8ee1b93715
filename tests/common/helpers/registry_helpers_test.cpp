/*
 * Tests the registry helpers while a temporary root is in place. A table checks how a key and
 * subkey are joined, including the length limit. The fixture then writes and reads dword, string
 * and binary values, and checks that missing or wrongly typed values read as absent. It also
 * checks that strings stored without a terminator, or with an inner NUL, in another user's
 * attached hive come back cut at their end or at that NUL. Last, it checks that the product flag
 * is read from the registry on every call.
 */
#include "common/helpers/registry_helpers.h"

#include <gtest/gtest.h>

#include "common/helpers/user_helpers.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"
#include "platform/registry/user_hives.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using platform::registry::Root;

// joined is nullopt where the join must fail.
struct JoinCase {
    const char* name;
    std::u16string key;
    std::u16string subkey;
    std::optional<std::u16string> joined;
};

class JoinRegistryPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinRegistryPathTest, Joins) {
    EXPECT_EQ(common::JoinRegistryPath(GetParam().key, GetParam().subkey), GetParam().joined);
}

// An empty side is dropped rather than leaving a stray backslash, and two empty sides fail. 253
// characters plus the backslash and one more give 255 and pass; 254 give 256 and fail. So the
// joined path may hold at most 255 characters.
INSTANTIATE_TEST_SUITE_P(Table, JoinRegistryPathTest,
                         testing::Values(JoinCase{"both", u"Software\\A", u"B", u"Software\\A\\B"},
                                         JoinCase{"key_only", u"Software\\A", u"", u"Software\\A"},
                                         JoinCase{"subkey_only", u"", u"B", u"B"},
                                         JoinCase{"neither", u"", u"", std::nullopt},
                                         JoinCase{"longest", std::u16string(253, u'k'), u"s",
                                                  std::u16string(253, u'k') + u"\\s"},
                                         JoinCase{"too_long", std::u16string(254, u'k'), u"s",
                                                  std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

class RegistryHelpers : public testing::Test {
  protected:
    void SetUp() override { STWK_REQUIRE_ROOT(); }
    stwtest::TempRoot root_;
};

TEST_F(RegistryHelpers, WritesCreateTheKeyAndReadsGiveTheValuesBack) {
    // The key does not exist beforehand; the first write creates it. The reads split the same path
    // differently between key and subkey, showing that the two are joined before the key is
    // opened.
    ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, u"Software\\T", u"Sub", u"D", 7));
    ASSERT_TRUE(common::WriteRegistryString(Root::LocalMachine, u"Software\\T", u"Sub", u"S",
                                            u"C:\\x \u00E9"));
    ASSERT_TRUE(
        common::WriteRegistryBinary(Root::LocalMachine, u"Software\\T\\Sub", u"", u"B", {0, 1, 2}));
    uint32_t value = 0;
    EXPECT_TRUE(
        common::ReadRegistryDword(Root::LocalMachine, u"Software\\T\\Sub", u"", u"D", &value));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(common::ReadRegistryString(Root::LocalMachine, u"Software\\T", u"Sub", u"S"),
              u"C:\\x \u00E9");
    EXPECT_EQ(common::ReadRegistryBinary(Root::LocalMachine, u"Software", u"T\\Sub", u"B"),
              (std::vector<uint8_t>{0, 1, 2}));
}

TEST_F(RegistryHelpers, MissingOrMistypedValuesReadAsAbsent) {
    // A failed read leaves the output untouched, here still 99.
    uint32_t value = 99;
    EXPECT_FALSE(common::ReadRegistryDword(Root::LocalMachine, u"Software\\T", u"", u"D", &value));
    EXPECT_EQ(value, 99u);
    EXPECT_FALSE(common::ReadRegistryString(Root::LocalMachine, u"Software\\T", u"", u"S"));
    ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, u"Software\\T", u"", u"D", 1));
    // A value of another type reads as absent, just like a missing one.
    EXPECT_FALSE(common::ReadRegistryString(Root::LocalMachine, u"Software\\T", u"", u"D"));
    EXPECT_FALSE(common::ReadRegistryString(Root::LocalMachine, u"Software\\T", u"", u"Other"));
    // With key and subkey both empty the join fails, so the write fails before touching the
    // registry.
    EXPECT_FALSE(common::WriteRegistryDword(Root::LocalMachine, u"", u"", u"D", 1));
}

TEST_F(RegistryHelpers, StringsFromAnotherUsersHiveAreAlwaysTerminated) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_FALSE(stwtest::PrepareHomeUnderRoot(alice).empty());
    const std::u16string sid = platform::SidText(alice.uid);
    // Alice's hive must be attached under her SID text before Users paths starting with that SID
    // reach it. Attaching needs her home prepared first.
    ASSERT_EQ(platform::registry::AttachUserHive(sid, alice.uid), platform::kErrorSuccess);
    {
        // The values are written straight through Key::SetValue as UTF-16LE bytes, bypassing the
        // helpers, so the stored data may lack a terminator.
        platform::registry::Key key;
        ASSERT_EQ(platform::registry::Key::Create(Root::Users, sid + u"\\Software\\T", key),
                  platform::kErrorSuccess);
        // "abc" without its terminator, and "ab" followed by a NUL and more.
        platform::registry::Value bare{platform::registry::ValueType::String,
                                       {'a', 0, 'b', 0, 'c', 0}};
        ASSERT_EQ(key.SetValue(u"Bare", bare), platform::kErrorSuccess);
        platform::registry::Value inner{platform::registry::ValueType::String,
                                        {'a', 0, 'b', 0, 0, 0, 'x', 0}};
        ASSERT_EQ(key.SetValue(u"Inner", inner), platform::kErrorSuccess);
    }
    const std::u16string path = sid + u"\\Software";
    auto bare = common::ReadRegistryString(Root::Users, path, u"T", u"Bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, u"abc");
    EXPECT_EQ(bare->c_str()[3], u'\0');
    // The read stops at the inner NUL, so the x after it is dropped.
    EXPECT_EQ(common::ReadRegistryString(Root::Users, path, u"T", u"Inner"), u"ab");
    EXPECT_EQ(platform::registry::DetachUserHive(sid), platform::kErrorSuccess);
}

// The flag starts absent and reads false, reads false at 0, and reads true at 1. Each change
// showing up at once proves no earlier result is kept.
TEST_F(RegistryHelpers, ServerProductFlagIsReadAnewEachTime) {
    EXPECT_FALSE(common::IsDravEInstalled());
    ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath, u"",
                                           common::kDravEInstalledValue, 0));
    EXPECT_FALSE(common::IsDravEInstalled());
    ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath, u"",
                                           common::kDravEInstalledValue, 1));
    EXPECT_TRUE(common::IsDravEInstalled());
}

}  // namespace
