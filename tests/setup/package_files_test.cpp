// What the packages hold, read from the built files without installing them: the product's
// package carries the console's guides and pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
    const auto listed = stwtest::RunCommand({"dpkg-deb", "--contents", package.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::set<std::string> files;
    size_t start = 0;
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

bool StartsWith(const fs::path& file, std::string_view magic) {
    return stwtest::ReadFileBytes(file).starts_with(magic);
}

TEST(ProductPackageTest, PutsTheGuidesAndTheEditionsPicturesBesideTheConsole) {
    const fs::path package = MainPackage();
    ASSERT_FALSE(package.empty()) << "no package in " << kPackages;
    const std::set<std::string> files = Contents(package);
    for (const std::string& file : kConsoleFiles)
        EXPECT_TRUE(files.contains(file)) << file;

    stwtest::TempRoot root;
    ASSERT_EQ(stwtest::RunCommand({"dpkg-deb", "--extract", package.string(), root.path().string()})
                  .exit_code,
              0);
    const fs::path installed = root / kInstallFolder;
    for (const std::string& guide : kGuides)
        EXPECT_TRUE(stwtest::IsPdf(installed / guide)) << guide;
    for (const char* picture : {"drave-toplogo.gif", "nimb-toplogo.gif"})
        EXPECT_TRUE(StartsWith(installed / picture, "GIF89a")) << picture;
    for (const char* picture : {"drave-splashlogo.jpg", "nimb-splashlogo.jpg"})
        EXPECT_TRUE(StartsWith(installed / picture, "\xFF\xD8\xFF")) << picture;
}

}  // namespace
