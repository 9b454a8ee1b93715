// The C interface itself: what the library exports, the value conventions of its getters and
// setters, and the tab switches.
#include <regex>
#include <set>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "platform/registry/install_path.h"
#include "tests/console/libstellcon/stellcon_fixture.h"

namespace stellcon_test {
namespace {

// Collects the name of each function the public header declares with STELLCON_API and an int32_t
// return, by matching that exact prefix up to the opening parenthesis. A declaration written any
// other way, such as one split across lines, is not counted.
std::set<std::string> HeaderFunctions() {
    const std::string header =
        stwtest::ReadFileBytes(std::string(STWK_SOURCE_DIR) + "/console/libstellcon/stellcon.h");
    const std::regex declaration(R"(STELLCON_API int32_t (\w+)\()");
    std::set<std::string> names;
    // Group 1 of each match is the bare function name, so the set holds names only, deduplicated
    // and sorted.
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

// Every symbol the library defines for dynamic linking.
std::set<std::string> ExportedSymbols(const std::string& library) {
    const auto listing = stwtest::RunCommand({"nm", "-D", "--defined-only", library});
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    // Keeps only lines made of a hex address, a one-letter symbol type and a name. A line without
    // an address or with extra fields is skipped rather than failing the test.
    const std::regex line(R"(^[0-9a-f]+ \w (\S+)$)");
    std::set<std::string> names;
    size_t start = 0;
    while (start < listing.out.size()) {
        const size_t end = listing.out.find('\n', start);
        const std::string text = listing.out.substr(start, end - start);
        std::smatch match;
        if (std::regex_match(text, match, line))
            names.insert(match[1]);
        // When the output does not end in a newline the last line is still read, because find
        // gives npos, substr takes the rest, and the loop then ends.
        start = end == std::string::npos ? listing.out.size() : end + 1;
    }
    return names;
}

class ExportsTest : public testing::TestWithParam<const char*> {};

TEST_P(ExportsTest, AreExactlyTheHeadersFunctions) {
    const std::set<std::string> declared = HeaderFunctions();
    // Both revoked-response switches must be declared under exactly these spellings, since the
    // switch table below takes their addresses by those names.
    EXPECT_TRUE(declared.contains("GetRevokedResponseNofitications"));
    EXPECT_TRUE(declared.contains("SetRevokedResponseNotifications"));
    // The comparison works in both directions: a declared function the library lacks fails, and so
    // does any extra defined dynamic symbol, such as a helper or a C++ name left visible. The same
    // check runs over the real library and its double.
    EXPECT_EQ(ExportedSymbols(GetParam()), declared);
}

INSTANTIATE_TEST_SUITE_P(RealAndDouble, ExportsTest,
                         testing::Values(STELLCON_LIBRARY, STELLCON_DOUBLE_LIBRARY));

// One getter/setter pair of a boolean switch; name labels the generated test and its failure
// messages.
struct SwitchCase {
    const char* name;
    int32_t (*get)(void);
    int32_t (*set)(int32_t);
};

// The stringized getter name becomes the test name, so each entry must be a plain identifier and
// appear only once.
#define SWITCH_CASE(Getter, Setter) \
    SwitchCase {                    \
#Getter, Getter, Setter     \
    }

class SwitchesTest : public testing::TestWithParam<SwitchCase> {};

// The console puts a getter's answer into a check box, whose states are 0 and 1.
TEST_P(SwitchesTest, GettersGiveOneOrZeroWhateverTrueWasPassed) {
    const SwitchCase& c = GetParam();
    // Each true value is tried after a reset to 0, so a getter stuck at 1 fails, and so does one
    // that echoes its input: -1 and 7 must both read back as 1.
    for (int32_t on : {-1, 1, 7}) {
        c.set(0);
        EXPECT_EQ(c.get(), 0) << c.name;
        c.set(on);
        EXPECT_EQ(c.get(), 1) << c.name << " after " << on;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EverySwitch, SwitchesTest,
    testing::Values(SWITCH_CASE(GetSystemEnabled, SetSystemEnabled),
                    SWITCH_CASE(GetUsePackedCRL, SetUsePackedCRL),
                    SWITCH_CASE(GetNonceEnabled, SetNonceEnabled),
                    SWITCH_CASE(GetRequestSigning, SetRequestSigning),
                    SWITCH_CASE(GetUseProxy, SetUseProxy),
                    SWITCH_CASE(GetAIAChecking, SetAIAChecking),
                    SWITCH_CASE(GetDefaultResponderEnabled, SetDefaultResponderEnabled),
                    SWITCH_CASE(GetTreatUnknownAsError, SetTreatUnknownAsError),
                    SWITCH_CASE(GetEnableCache, SetEnableCache),
                    SWITCH_CASE(GetSelfSignedResponseNotifications,
                                SetSelfSignedResponseNotifications),
                    SWITCH_CASE(GetGoodResponseNotifications, SetGoodResponseNotifications),
                    SWITCH_CASE(GetRevokedResponseNofitications, SetRevokedResponseNotifications),
                    SWITCH_CASE(GetUnknownResponseNotifications, SetUnknownResponseNotifications),
                    SWITCH_CASE(GetErrorResponseNotifications, SetErrorResponseNotifications),
                    SWITCH_CASE(GetLogDebugToFile, SetLogDebugToFile),
                    SWITCH_CASE(GetLogErrorToFile, SetLogErrorToFile),
                    SWITCH_CASE(GetLogUnknownToFile, SetLogUnknownToFile),
                    SWITCH_CASE(GetLogRevokedToFile, SetLogRevokedToFile),
                    SWITCH_CASE(GetLogGoodToFile, SetLogGoodToFile),
                    SWITCH_CASE(GetLogDebugToEventLog, SetLogDebugToEventLog),
                    SWITCH_CASE(GetLogErrorToEventLog, SetLogErrorToEventLog),
                    SWITCH_CASE(GetLogUnknownToEventLog, SetLogUnknownToEventLog),
                    SWITCH_CASE(GetLogRevokedToEventLog, SetLogRevokedToEventLog),
                    SWITCH_CASE(GetLogGoodToEventLog, SetLogGoodToEventLog),
                    SWITCH_CASE(GetIncludeBodyLogging, SetIncludeBodyLogging),
                    SWITCH_CASE(GetUseUserHomeForLogging, SetUseUserHomeForLogging),
                    SWITCH_CASE(GetCRLCachingEnabled, SetCRLCachingEnabled),
                    SWITCH_CASE(GetUseUserHomeForCRLs, SetUseUserHomeForCRLs)),
    [](const testing::TestParamInfo<SwitchCase>& param) { return std::string(param.param.name); });

// A value that grows between the length call and the copy is cut to the reported room.
TEST(StringGettersTest, NeverWritePastTheLengthTheyReported) {
    ASSERT_EQ(SetProxyHost("short"), 1);
    // A null buffer asks only for the length, counted with the terminating NUL: "short" gives 5 +
    // 1 = 6.
    const int32_t reported = GetProxyHost(nullptr);
    ASSERT_EQ(reported, 6);
    SetProxyHost("a host name much longer than the first");
    // Four spare units past the reported room, all filled with 0xAAAA, show any write beyond it.
    std::u16string buffer(static_cast<size_t>(reported) + 4, u'\xAAAA');
    // The return is the new value's full length, 38 characters plus NUL = 39. Yet only the 6 units
    // reported earlier are written, five characters and a NUL, and the four spare units keep their
    // fill.
    EXPECT_EQ(GetProxyHost(buffer.data()), 39);
    EXPECT_EQ(buffer, std::u16string(u"a hos\0\xAAAA\xAAAA\xAAAA\xAAAA", 10));

    // Without a length call on this thread nothing is written at all.
    std::u16string untouched(8, u'\xAAAA');
    // The reported room is kept per thread: a fresh thread that never asked for the length gets
    // nothing written into its buffer.
    std::thread([&] { GetProxyHost(untouched.data()); }).join();
    EXPECT_EQ(untouched, std::u16string(8, u'\xAAAA'));

    SetProxyHost("");
    // An empty value reports 0, not 1, so ReadText and the driver treat it as no value.
    EXPECT_EQ(GetProxyHost(nullptr), 0);
}

TEST(TextSettersTest, NullKeepsTheStoredText) {
    SetLogDirectoryA("/srv/logs");
    // A null argument still returns 1 and leaves the stored directory unchanged.
    EXPECT_EQ(SetLogDirectoryA(nullptr), 1);
    EXPECT_EQ(ReadText(GetCustomLogDir), u"/srv/logs");
    SetLogDirectoryA("");
    // An empty string, unlike null, clears the value, so the getter then reports no text.
    EXPECT_EQ(ReadText(GetCustomLogDir), std::nullopt);
}

TEST(TabsTest, MachineValuesDisableTabsAndMissingOnesDoNot) {
    // Writes machine registry values, so it needs root; the values go under a temporary root.
    STWK_REQUIRE_ROOT();
    stwtest::TempRoot root;
    // With no value written for it, a tab is enabled.
    EXPECT_EQ(IsTabEnabledA("General"), 1);
    const auto write = [](std::u16string_view tab, uint32_t value) {
        ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                               platform::kSystemKeyPath, u"ManagementConsole\\Tabs",
                                               tab, value));
    };
    // Only a stored 1 leaves a tab enabled. Both 0 and 2 disable it, while an absent value leaves
    // it enabled.
    write(u"Logging", 0);
    write(u"Trust", 1);
    write(u"Timing", 2);
    EXPECT_EQ(IsTabEnabledA("General"), 1);
    EXPECT_EQ(IsTabEnabledA("Logging"), 0);
    // Tab names are matched without regard to case.
    EXPECT_EQ(IsTabEnabledA("logging"), 0);
    EXPECT_EQ(IsTabEnabledA("Trust"), 1);
    EXPECT_EQ(IsTabEnabledA("Timing"), 0);
    // A null name reads as disabled.
    EXPECT_EQ(IsTabEnabledA(nullptr), 0);
}

// The machine's console switch holds whatever the edition asked for: the window and the
// command line change nothing.
TEST(StartTest, TheMachinesConsoleSwitchDecides) {
    STWK_REQUIRE_ROOT();
    stwtest::TempRoot root;
    // Runs with a fixed first argument and four command lines. Gathering the answers into a set
    // gives a single element only when every command line got the same answer.
    const auto run_in_every_edition = [] {
        std::set<int32_t> answers;
        for (const char* command_line : {"", "/DRAVE", "/DESKTOP", "/desktop /drave"})
            answers.insert(RunManagementConsole(0x1234, command_line));
        return answers;
    };
    // With no ConsoleEnabled value the console starts, answering 1.
    EXPECT_EQ(run_in_every_edition(), std::set<int32_t>{1});
    const auto write = [](uint32_t value) {
        ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                               platform::kSystemKeyPath, u"ManagementConsole",
                                               u"ConsoleEnabled", value));
    };
    write(0);
    // The machine value alone decides: 0 gives 0 for every command line, and writing 1 again
    // restores 1.
    EXPECT_EQ(run_in_every_edition(), std::set<int32_t>{0});
    write(1);
    EXPECT_EQ(run_in_every_edition(), std::set<int32_t>{1});
}

}  // namespace
}  // namespace stellcon_test
