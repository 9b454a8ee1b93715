// stellsvc /INSTALL and /UNINSTALL against the service manager that runs without systemd.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/services/fallback_service_control.h"
#include "platform/services/unit_file.h"
#include "tests/service/datagram_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns an empty list when the read fails, so a failed read compares as "no providers" instead
// of stopping the test.
std::vector<std::u16string> Providers() {
    platform::crypt::MachineProviderList list;
    auto names = list.Read(X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC);
    return names.ok() ? *names : std::vector<std::u16string>{};
}

// Polls every 100 ms until the queried state is the wanted one or the limit passes. It returns the
// last state it read, so on a timeout the assertion prints the state the service was stuck in.
platform::ServiceState StateAfter(std::chrono::milliseconds limit, platform::ServiceState wanted) {
    platform::FallbackServiceControl control;
    platform::ServiceStatus status;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (control.Query("stellsvc", &status) == 0 && status.state == wanted)
            break;
        std::this_thread::sleep_for(100ms);
    }
    return status.state;
}

// other.dll is registered before the install, so the test can check three things: the install puts
// stellcapi.dll ahead of an existing provider, a second install does not add it again, and the
// uninstall removes only its own entry.
TEST(ServiceInstall, InstallsStartsRegistersFirstAndUninstallsAgain) {
    STWK_REQUIRE_ROOT();
    stwtest::TempRoot root;
    stwtest::DatagramReceiver syslog(root / "dev/log");
    const std::string program = stwtest::BuildTool("service/stellsvc");
    platform::crypt::MachineProviderList list;
    ASSERT_EQ(platform::crypt::RegisterDefaultProvider(
                  list, X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC, 0, u"other.dll"),
              0u);

    auto install = stwtest::RunCommand({program, "/INSTALL"});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    // The unit file must name the canonical path of the program, quoted, so the service manager
    // starts the same binary whatever relative path the test was given.
    const std::string unit = stwtest::ReadFileBytes(platform::UnitFilePath("stellsvc"));
    EXPECT_NE(unit.find("Description=Tallowmere Stellwick\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("# Performs certificate validation via OSCP\n"), std::string::npos);
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(program).string() + "\"\n"),
              std::string::npos)
        << unit;
    EXPECT_EQ(StateAfter(30s, platform::ServiceState::Running), platform::ServiceState::Running);
    EXPECT_TRUE(syslog.WaitFor("service started successfully", 10s)) << syslog.received();
    auto providers = Providers();
    // Two entries, stellcapi.dll first and other.dll after it.
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0], u"stellcapi.dll");

    // Again over the installed service: nothing is started twice, the provider stays first once.
    auto again = stwtest::RunCommand({program, "/install"});
    // The switch is given in lower case here, so this also checks that it is matched without
    // regard to case. The provider list must equal the one read after the first install.
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(Providers(), providers);

    auto uninstall = stwtest::RunCommand({program, "/UNINSTALL", "TRUE"});
    EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
    // After the uninstall, the unit file is gone and other.dll is the only provider left.
    EXPECT_FALSE(fs::exists(platform::UnitFilePath("stellsvc")));
    EXPECT_EQ(Providers(), std::vector<std::u16string>{u"other.dll"});
    EXPECT_TRUE(syslog.WaitFor("Tallowmere Stellwick stopped.", 10s)) << syslog.received();

    // With nothing installed, a second uninstall must fail and say that it cannot reach the
    // service.
    auto missing = stwtest::RunCommand({program, "/UNINSTALL"});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_NE(missing.err.find("Unable to access Tallowmere Stellwick Service."), std::string::npos)
        << missing.err;
}

}  // namespace
