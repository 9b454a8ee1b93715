/*
 * Checks that ParseCommandLine picks the program mode and the leave-monitor flag from an argument
 * list, with one named case per combination of switches.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

namespace {

using service::ProgramMode;

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    ProgramMode mode;
    // Defaults to false, so only the cases about the word after /UNINSTALL need to set it.
    bool leave_monitor = false;
};

class CommandLineTest : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, ChoosesTheMode) {
    const auto& c = GetParam();
    const auto parsed = service::ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.leave_monitor_running, c.leave_monitor);
}

// The cases pin down the parsing. Switches match in any letter case, even inside a longer word
// such as "x/INSTALLy". /STANDALONE beats /INSTALL whatever their order. The monitor is left
// running only when the argument right after /UNINSTALL is TRUE, bare or quoted.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLineTest,
    testing::Values(
        CommandCase{"None", {}, ProgramMode::kService},
        CommandCase{"Install", {"/install"}, ProgramMode::kInstall},
        CommandCase{"InstallInsideAWord", {"x/INSTALLy"}, ProgramMode::kInstall},
        CommandCase{"StandaloneWins", {"/INSTALL", "/STANDALONE"}, ProgramMode::kStandalone},
        CommandCase{"Uninstall", {"/UNINSTALL"}, ProgramMode::kUninstall},
        CommandCase{"UninstallTrue", {"/UNINSTALL", "true"}, ProgramMode::kUninstall, true},
        CommandCase{
            "UninstallQuotedTrue", {"/Uninstall", "\"TRUE\""}, ProgramMode::kUninstall, true},
        CommandCase{
            "UninstallOtherWord", {"/UNINSTALL", "TRUEISH"}, ProgramMode::kUninstall, false},
        CommandCase{
            "UninstallTrueNotNext", {"/UNINSTALL", "x", "TRUE"}, ProgramMode::kUninstall, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
