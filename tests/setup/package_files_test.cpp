// What the packages hold, read from the built files without installing them: the product's
// package carries the console's guides and pictures, and every package the console's export
// writes passes lintian and holds no file of a feature that was left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console/libstellcon/stellcon.h"
#include "platform/folders.h"
#include "tests/support/child_process.h"
#include "tests/support/pdf_file.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPackages = fs::path(STWK_BUILD_DIR) / "packages";
const std::string kInstallFolder = "usr/lib/stellwick/";
const std::vector<std::string> kGuides = {"Desktop User Guide.pdf", "Desktop Admin Guide.pdf",
                                          "DravE Admin Guide.pdf"};

// What each optional feature brings into the product's package.
const std::vector<std::string> kConsoleFiles = {
    kInstallFolder + "stellcon",
    kInstallFolder + "libstellcon.so",
    kInstallFolder + "Desktop User Guide.pdf",
    kInstallFolder + "Desktop Admin Guide.pdf",
    kInstallFolder + "DravE Admin Guide.pdf",
    kInstallFolder + "drave-toplogo.gif",
    kInstallFolder + "drave-splashlogo.jpg",
    kInstallFolder + "nimb-toplogo.gif",
    kInstallFolder + "nimb-splashlogo.jpg",
    kInstallFolder + "Stellwick Settings.ms_",
    "usr/share/applications/stellwick-console.desktop",
    "usr/share/polkit-1/actions/com.tallowmere.stellwick.console.policy"};
const std::vector<std::string> kMonitorFiles = {kInstallFolder + "monitor",
                                                "etc/xdg/autostart/stellwick-monitor.desktop"};
const std::vector<std::string> kTestToolFiles = {kInstallFolder + "stellprobe",
                                                 kInstallFolder + "libstellprobe.so",
                                                 "usr/share/applications/stellwick-probe.desktop"};
const std::string kTemplate = kInstallFolder + "Stellwick Settings.ms_";

// Returns the first .deb in the packages folder, in directory order, whose name is the main
// package's name followed by "_". The underscore keeps a longer name with the same prefix out: for
// a main name "stellwick", "stellwick-server_1.deb" does not match. It returns an empty path when
// the folder is missing or nothing matches, and callers assert on that.
fs::path MainPackage() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kPackages, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(std::string(STWK_MAIN_PACKAGE) + "_") && file.ends_with(".deb"))
            return entry.path();
    }
    return {};
}

// The paths of a package's files, without "./" and without folders.
std::set<std::string> Contents(const fs::path& package) {
    // A failed listing is only recorded, not fatal. The set then comes back empty, and each later
    // contains check fails on its own file.
    const auto listed = stwtest::RunCommand({"dpkg-deb", "--contents", package.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::set<std::string> files;
    size_t start = 0;
    // Splits the output on newlines. A last line without '\n' gets end == npos, so substr takes
    // the rest of the output and start jumps to size(), which ends the loop.
    while (start < listed.out.size()) {
        const size_t end = listed.out.find('\n', start);
        const std::string line = listed.out.substr(start, end - start);
        start = end == std::string::npos ? listed.out.size() : end + 1;
        // "-rw-r--r-- root/root 1234 2026-01-01 00:00 ./usr/lib/stellwick/x y.pdf"
        const size_t path = line.find(" ./");
        if (path != std::string::npos && !line.ends_with("/"))
            files.insert(line.substr(path + 3));
    }
    return files;
}

// Compares the file's leading bytes with a known signature instead of trusting the extension.
bool StartsWith(const fs::path& file, std::string_view magic) {
    return stwtest::ReadFileBytes(file).starts_with(magic);
}

TEST(ProductPackageTest, PutsTheGuidesAndTheEditionsPicturesBesideTheConsole) {
    const fs::path package = MainPackage();
    ASSERT_FALSE(package.empty()) << "no package in " << kPackages;
    const std::set<std::string> files = Contents(package);
    for (const std::string& file : kConsoleFiles)
        EXPECT_TRUE(files.contains(file)) << file;

    // Unpacks into a temporary root, so the guides and pictures are checked by their bytes without
    // installing anything.
    stwtest::TempRoot root;
    ASSERT_EQ(stwtest::RunCommand({"dpkg-deb", "--extract", package.string(), root.path().string()})
                  .exit_code,
              0);
    const fs::path installed = root / kInstallFolder;
    for (const std::string& guide : kGuides)
        EXPECT_TRUE(stwtest::IsPdf(installed / guide)) << guide;
    // "GIF89a" opens a GIF file and FF D8 FF opens a JPEG, so a renamed or empty file fails here.
    for (const char* picture : {"drave-toplogo.gif", "nimb-toplogo.gif"})
        EXPECT_TRUE(StartsWith(installed / picture, "GIF89a")) << picture;
    for (const char* picture : {"drave-splashlogo.jpg", "nimb-splashlogo.jpg"})
        EXPECT_TRUE(StartsWith(installed / picture, "\xFF\xD8\xFF")) << picture;
}

// Each case holds one flag per boolean argument that Export passes to ExportA, in the same order
// as the Values list below.
struct ExportCase {
    const char* name;
    bool customization;
    bool system_user;
    bool all_users;
    bool console, test_tool, settings, installers, monitor;
};

class ExportedPackageTest : public testing::TestWithParam<ExportCase> {
  protected:
    // The test needs root. The template is copied into the temporary root, because Export runs the
    // export from that folder.
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        fs::create_directories(platform::CommonAppData() / "Tallowmere" / "Stellwick");
        fs::copy_file(fs::path(STWK_SOURCE_DIR) / "console/Stellwick Settings.ms_",
                      root_ / "Stellwick Settings.ms_");
    }

    // Runs the export in the folder of the template, as the console does.
    fs::path Export(const ExportCase& c) {
        const fs::path product = MainPackage();
        const fs::path out = root_ / "export.deb";
        // Turns each flag into -1 when set and 0 when not, the two values ExportA is given here.
        const auto flag = [](bool on) { return on ? -1 : 0; };
        const fs::path previous = fs::current_path();
        fs::current_path(root_.path());
        const int32_t exported =
            ExportA(flag(c.customization), product.c_str(), out.c_str(), flag(c.system_user),
                    flag(c.all_users), flag(c.console), flag(c.test_tool), flag(c.settings),
                    flag(c.installers), flag(c.monitor), -1, -1, 0, -1, -1, -1, -1);
        fs::current_path(previous);
        // This is an EXPECT, so the path is still returned; the test then asserts that the file
        // exists.
        EXPECT_EQ(exported, 1);
        return out;
    }

    stwtest::TempRoot root_;
};

TEST_P(ExportedPackageTest, PassesLintianAndHoldsNothingLeftOut) {
    const ExportCase& c = GetParam();
    ASSERT_FALSE(MainPackage().empty()) << "no package in " << kPackages;
    // Saves the defaults with a distinct cache life before the export. If SaveDefault returns 0,
    // the test stops.
    LoadDefault();
    SetMaxCacheLife(777);
    ASSERT_NE(SaveDefault(), 0);
    const fs::path package = Export(c);
    ASSERT_TRUE(fs::exists(package));

    // Lintian fails on errors and warnings, and the output must also be empty, so any tag it
    // prints fails the test.
    const auto checked =
        stwtest::RunCommand({"lintian", "--fail-on", "error,warning", package.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "");

    // Exports without customization are only linted; which files they hold is checked only for
    // customized cases.
    if (!c.customization)
        return;
    const std::set<std::string> files = Contents(package);
    // Pairs each feature's file list with whether this case keeps that feature.
    const std::pair<bool, const std::vector<std::string>*> features[] = {
        {c.console, &kConsoleFiles}, {c.monitor, &kMonitorFiles}, {c.test_tool, &kTestToolFiles}};
    for (const auto& [kept, feature] : features) {
        for (const std::string& file : *feature) {
            // The template sits in the console's list but depends on two flags. In
            // "WithoutFurtherInstallers" (console on, installers off), stellcon must be present
            // and the template absent.
            if (file == kTemplate)
                EXPECT_EQ(files.contains(file), c.console && c.installers) << file;
            else
                EXPECT_EQ(files.contains(file), kept) << file;
        }
    }
    // The settings file must be present exactly when the settings flag is set, whatever the other
    // features are.
    EXPECT_EQ(files.contains("usr/share/stellwick/settings/stellwick.cfg"), c.settings);
}

// Each case's name becomes the test's name suffix. "WithoutAnyFeature" expects none of the
// console, monitor or test-tool files and no settings file.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ExportedPackageTest,
    testing::Values(
        // name, customization, system user, all users, then the features: console, test tool,
        // settings, further installers, monitor
        ExportCase{"DefaultsForAllUsers", false, false, true, true, true, true, true, true},
        ExportCase{"DefaultsForTheInstallingUser", false, false, false, true, true, true, true,
                   true},
        ExportCase{"SystemUserSettings", false, true, true, true, true, true, true, true},
        ExportCase{"Everything", true, false, true, true, true, true, true, true},
        ExportCase{"WithoutTheConsole", true, false, true, false, true, true, true, true},
        ExportCase{"WithoutTheMonitor", true, false, true, true, true, true, true, false},
        ExportCase{"WithoutTheTestTool", true, false, true, true, false, true, true, true},
        ExportCase{"WithoutFurtherInstallers", true, false, true, true, true, true, false, true},
        ExportCase{"WithoutSettings", true, true, true, true, true, false, true, true},
        ExportCase{"WithoutAnyFeature", true, true, true, false, false, false, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
