#include "common/helpers/console_switches.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/helpers/registry_helpers.h"
#include "platform/registry/install_path.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using platform::registry::Root;

// How the machine records a switch, and whether it is on.
struct SwitchCase {
    const char* name;
    bool key_exists;                     // the switch's key is there
    std::optional<uint32_t> dword;       // the value as a REG_DWORD
    std::optional<std::u16string> text;  // the value as a REG_SZ instead
    bool on;
};

class ConsoleSwitchTest : public testing::TestWithParam<SwitchCase> {
  protected:
    void SetUp() override { STWK_REQUIRE_ROOT(); }

    // Records the case for the value `name` below `subkey`, beside an unrelated value.
    static void Record(std::u16string_view subkey, std::u16string_view name) {
        const SwitchCase& c = GetParam();
        if (!c.key_exists)
            return;
        ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath, subkey,
                                               u"Unrelated", 0));
        if (c.dword) {
            ASSERT_TRUE(common::WriteRegistryDword(Root::LocalMachine, platform::kSystemKeyPath,
                                                   subkey, name, *c.dword));
        }
        if (c.text) {
            ASSERT_TRUE(common::WriteRegistryString(Root::LocalMachine, platform::kSystemKeyPath,
                                                    subkey, name, *c.text));
        }
    }

    stwtest::TempRoot root_;
};

TEST_P(ConsoleSwitchTest, TheConsoleSwitch) {
    Record(u"ManagementConsole", u"ConsoleEnabled");
    EXPECT_EQ(common::IsConsoleEnabled(), GetParam().on);
}

TEST_P(ConsoleSwitchTest, ATabSwitch) {
    Record(u"ManagementConsole\\Tabs", u"Logging");
    EXPECT_EQ(common::IsConsoleTabEnabled(u"Logging"), GetParam().on);
    // Another tab is not recorded, so it stays on.
    EXPECT_TRUE(common::IsConsoleTabEnabled(u"Trust"));
    EXPECT_FALSE(common::IsConsoleTabEnabled(u""));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleSwitchTest,
    testing::Values(SwitchCase{"NoKey", false, std::nullopt, std::nullopt, true},
                    SwitchCase{"NoValue", true, std::nullopt, std::nullopt, true},
                    SwitchCase{"One", true, 1u, std::nullopt, true},
                    SwitchCase{"Zero", true, 0u, std::nullopt, false},
                    SwitchCase{"Two", true, 2u, std::nullopt, false},
                    SwitchCase{"AllBits", true, 0xFFFFFFFFu, std::nullopt, false},
                    SwitchCase{"Text", true, std::nullopt, u"1", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
