// The installer export against a private root: what a package carries is the scope as it is
// stored, whatever the working copy holds that was never saved.
#include <filesystem>
#include <optional>
#include <string>

#include "common/settings/settings_locations.h"
#include "platform/folders.h"
#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/support/test_pki.h"

namespace stellcon_test {
namespace {

namespace fs = std::filesystem;

// The values saved in the scope; the unsaved changes later use other values, so a package that
// carried them would fail the checks.
constexpr uint32_t kStoredCacheLife = 4100;
constexpr uint32_t kStoredProxyPort = 8080;
constexpr char kStoredProxyHost[] = "stored.example";
constexpr char kStoredResponder[] = "http://stored.example/ocsp";

// What the settings file of a package holds, or none.
std::optional<settings::SettingsValues> PackagedSettings(const fs::path& package,
                                                         const fs::path& folder) {
    // A package that cannot be extracted gives no settings.
    if (stwtest::RunCommand({"dpkg-deb", "--extract", package.string(), folder.string()})
            .exit_code != 0)
        return std::nullopt;
    std::error_code ec;
    // The error_code overload makes a missing settings folder end the loop instead of throwing;
    // the first .cfg file that loads is returned.
    for (const auto& entry : fs::directory_iterator(folder / "usr/share/stellwick/settings", ec)) {
        settings::Settings s;
        if (entry.path().extension() == ".cfg" && s.LoadFromLocation(entry.path().u16string()))
            return s.Values();
    }
    return std::nullopt;
}

// A stand-in for the product's package, as much of it as a customization builds on.
fs::path MakeProductPackage(const fs::path& folder) {
    // A minimal package tree: the control fields dpkg-deb needs and a postinst script that exits
    // 0.
    const fs::path tree = folder / "product";
    stwtest::WriteFileBytes(tree / "DEBIAN/control",
                            "Package: stellwick\nVersion: 1.0.0\nArchitecture: all\nMaintainer: "
                            "Test <test@example.invalid>\nDescription: stand-in\n stand-in\n");
    stwtest::WriteFileBytes(tree / "DEBIAN/postinst",
                            "#!/bin/sh\nset -e\nstep() {\n    \"$@\"\n}\nexit 0\n");
    // dpkg-deb rejects maintainer scripts without execute permission, so postinst is made 0755.
    fs::permissions(tree / "DEBIAN/postinst", fs::perms(0755));
    const fs::path out = folder / "stellwick.deb";
    const auto built = stwtest::RunCommand(
        {"dpkg-deb", "--root-owner-group", "--build", tree.string(), out.string()});
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // path; a failed build shows up again in the export.
    EXPECT_EQ(built.exit_code, 0) << built.err;
    return out;
}

struct ExportCase {
    const char* name;
    bool customization;
    bool system_user;  // the system user's scope, else the defaults
    bool all_users;
};

class InstallerExportTest : public testing::TestWithParam<ExportCase> {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        fs::create_directories(platform::CommonAppData() / "Tallowmere" / "Stellwick");
        // The first CA's mapping is saved in the scope; the second CA is only mapped and trusted
        // in the working copy.
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Stored Issuer CA"));
        other_ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "other", "/CN=Unapplied Issuer CA"));
        // The export looks for its template in the working folder, as the console runs.
        fs::copy_file(fs::path(STWK_SOURCE_DIR) / "console/Stellwick Settings.ms_",
                      root_ / "Stellwick Settings.ms_");
        // The working folder is restored in TearDown; if SetUp stopped earlier, previous_ stays
        // empty and the folder is left alone.
        previous_ = fs::current_path();
        fs::current_path(root_.path());
    }
    void TearDown() override {
        if (!previous_.empty())
            fs::current_path(previous_);
    }

    stwtest::TempRoot root_;
    std::optional<stwtest::TestCa> ca_, other_ca_;
    fs::path previous_;
};

TEST_P(InstallerExportTest, APackageHoldsTheStoredScopeAndNoUnsavedChange) {
    const ExportCase& c = GetParam();
    const std::u16string location =
        c.system_user ? settings::SystemSettingsLocation() : settings::DefaultSettingsLocation();
    // What the scope holds: a mapping and a proxy.
    ASSERT_EQ(c.system_user ? LoadSystemUser() : LoadDefault(), 1);
    SetMaxCacheLife(kStoredCacheLife);
    ASSERT_EQ(SetIssuerResponderFromFileA(ca_->self().der.c_str(), kStoredResponder, -1), 1);
    SetUseProxy(-1);
    SetProxyHost(kStoredProxyHost);
    SetProxyPort(kStoredProxyPort);
    // The saved file is read back into before, so the end of the test can compare it with the file
    // after the export.
    ASSERT_NE(c.system_user ? SaveSystemUser() : SaveDefault(), 0);
    settings::Settings before;
    ASSERT_TRUE(before.LoadFromLocation(location));

    // Changes that land in the working copy at once, and one from a tab, none of them applied.
    ASSERT_EQ(SetIssuerResponderFromFileA(other_ca_->self().der.c_str(),
                                          "http://unapplied.example/ocsp", -1),
              1);
    ASSERT_EQ(TrustCertFromFileA(other_ca_->self().der.c_str()), 1);
    ASSERT_EQ(SetCRLUpdate("http://unapplied.example/ca.crl", 3600), 1);
    SetProxyHost("unapplied.example");
    SetProxyPort(3128);
    SetMaxCacheLife(4999);

    const fs::path out = root_ / "export.deb";
    const std::string product = c.customization ? MakeProductPackage(root_.path()).string() : "";
    // The flags pass -1 for yes and 0 for no, as SetUseProxy(-1) does above.
    const int32_t flag_server = c.system_user ? -1 : 0;
    const int32_t flag_all_users = c.all_users ? -1 : 0;
    ASSERT_EQ(ExportA(c.customization ? -1 : 0, product.c_str(), out.c_str(), flag_server,
                      flag_all_users, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
              1);

    // The package must hold only the saved values: no trusted VA, no CRL entry and the one stored
    // mapping.
    const auto packaged = PackagedSettings(out, root_ / "unpacked");
    ASSERT_TRUE(packaged);
    EXPECT_EQ(packaged->MaxCacheLife, kStoredCacheLife);
    EXPECT_EQ(packaged->ProxyHost, platform::Utf8ToUtf16(kStoredProxyHost));
    EXPECT_EQ(packaged->ProxyPort, kStoredProxyPort);
    EXPECT_TRUE(packaged->TrustedVAs.empty());
    EXPECT_TRUE(packaged->CRLCacheEntries.empty());
    ASSERT_EQ(packaged->IRMappings.size(), 1u);
    EXPECT_EQ(packaged->IRMappings.begin()->second,
              std::vector<std::u16string>{platform::Utf8ToUtf16(kStoredResponder)});

    // The export stored nothing either.
    settings::Settings after;
    // The stored file still has its saved cache life and single mapping and no trusted VA, so the
    // export saved none of the working copy.
    ASSERT_TRUE(after.LoadFromLocation(location));
    EXPECT_EQ(after.GetMaxCacheLife(), before.GetMaxCacheLife());
    EXPECT_TRUE(after.GetTrustedVAs().empty());
    EXPECT_EQ(after.GetResponderMappings().size(), 1u);
}

// Each case's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Scopes, InstallerExportTest,
    testing::Values(ExportCase{"DefaultsForAllUsers", false, false, true},
                    ExportCase{"DefaultsForTheInstallingUser", false, false, false},
                    ExportCase{"SystemUser", false, true, true},
                    ExportCase{"CustomizationWithTheDefaults", true, false, true},
                    ExportCase{"CustomizationWithTheSystemUser", true, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace stellcon_test
