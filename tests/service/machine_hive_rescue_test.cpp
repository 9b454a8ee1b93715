// A damaged machine hive met by the service's start: the machine's settings, the provider's
// registration and InstallPath survive it, the damaged file is kept aside, and it is said once.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/folders.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/provider/stellcapi/provider_world.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using platform::kErrorSuccess;

constexpr char kGood[] = "dwError: 0x00000000 good";
constexpr char kRevoked[] = "dwError: 0x80092010 revoked";
constexpr char kNoCheck[] = "dwError: 0x80092012 unknown";
// What every report of the hive's rescue begins with.
constexpr char kReport[] = "The machine registry hive [";
constexpr off_t kPage = 4096;

enum class Damage {
    kTruncatedMidway,
    kTruncatedToNothing,
    kHeader,
    kKeysPage,
    kValuesPage,
    kRemoved
};

struct RescueCase {
    const char* name;
    Damage damage;
    bool good_copy;  // else the machine was left by a version that kept none
    // A piece of what the start says; none for a removed hive, which the logging library's
    // first write, before the check, may already have made again from its good copy.
    const char* report;
};

fs::path HiveFile() {
    return platform::CommonAppData() / "registry" / "machine.hive";
}

off_t RootPage(const char* table) {
    sqlite3* db = nullptr;
    off_t page = 0;
    if (sqlite3_open_v2(HiveFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &stmt,
                           nullptr);
        sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            page = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return page;
}

void Overwrite(off_t at, off_t length) {
    const int fd = open(HiveFile().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(static_cast<size_t>(length), '\xa5');
    EXPECT_EQ(pwrite(fd, garbage.data(), garbage.size(), at), length);
    close(fd);
}

void Inflict(Damage damage) {
    const auto size = static_cast<off_t>(fs::file_size(HiveFile()));
    switch (damage) {
        case Damage::kTruncatedMidway:
            ASSERT_EQ(truncate(HiveFile().c_str(), size / 2), 0);
            break;
        case Damage::kTruncatedToNothing:
            ASSERT_EQ(truncate(HiveFile().c_str(), 0), 0);
            break;
        case Damage::kHeader:
            Overwrite(0, 100);
            break;
        case Damage::kKeysPage:
        case Damage::kValuesPage: {
            const off_t page = RootPage(damage == Damage::kKeysPage ? "keys" : "vals");
            ASSERT_GT(page, 1);
            Overwrite((page - 1) * kPage, kPage);
            break;
        }
        case Damage::kRemoved:
            ASSERT_TRUE(fs::remove(HiveFile()));
            break;
    }
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class MachineHiveRescueTest : public testing::TestWithParam<RescueCase> {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
    }
    void TearDown() override { world_.StopService(); }

    // The machine as the package and an administrator left it: the machine's settings (which
    // answer a certificate nobody can check as "unknown"), values of no importance filling
    // later pages, and a service that ran once.
    void PrepareMachine() {
        settings::Settings settings;
        settings.SetTreatUnknownAsError(false);
        ASSERT_TRUE(settings.SaveToLocation(settings::DefaultSettingsLocation()));
        ASSERT_TRUE(settings.SaveToLocation(settings::SystemSettingsLocation()));
        reg::Key filler;
        ASSERT_EQ(
            reg::Key::Create(reg::Root::LocalMachine, u"Software\\Tallowmere\\Filler", filler),
            kErrorSuccess);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(filler.SetBinary(u"value" + platform::ToU16(std::to_string(i)),
                                       std::vector<uint8_t>(1000, static_cast<uint8_t>(i))),
                      kErrorSuccess);
        ASSERT_TRUE(world_.InstallServiceBesideProvider()) << world_.error();
        ASSERT_TRUE(world_.StartService()) << world_.error();
        EXPECT_EQ(world_.StopService(), 0) << world_.service().output();
    }
    static std::vector<std::u16string> Providers() {
        platform::crypt::MachineProviderList list;
        auto names = list.Read(X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC);
        return names ? *names : std::vector<std::u16string>{};
    }
    static std::vector<fs::path> KeptFiles() {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(HiveFile().parent_path())) {
            if (entry.path().filename().string().rfind("machine.hive.damaged-", 0) == 0)
                kept.push_back(entry.path());
        }
        return kept;
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
};

TEST_P(MachineHiveRescueTest, NothingIsLostAndItIsSaidOnce) {
    const RescueCase& c = GetParam();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    const std::string good = world_.Issue("good");
    const std::string unreachable =
        world_.Issue("unreachable", "http://127.0.0.1:" + std::to_string(stwtest::FreeTcpPort()));
    ASSERT_TRUE(world_.StartResponder()) << world_.error();
    PrepareMachine();
    if (HasFatalFailure())
        return;
    if (!c.good_copy) {
        ASSERT_TRUE(fs::remove(HiveFile().string() + ".good"));
    }
    Inflict(c.damage);
    if (HasFatalFailure())
        return;
    const std::string damaged =
        c.damage == Damage::kRemoved ? std::string() : stwtest::ReadFileBytes(HiveFile());

    world_.syslog().Clear();
    ASSERT_TRUE(world_.StartService()) << world_.error();
    if (c.report != nullptr) {
        EXPECT_TRUE(world_.syslog().WaitFor(c.report, 10s)) << world_.syslog().received();
        EXPECT_TRUE(world_.service().WaitForOutput(std::string("stellsvc: ") + kReport, 10s))
            << world_.service().output();
    }

    // The damaged file is kept as it was found.
    const std::vector<fs::path> kept = KeptFiles();
    if (c.damage == Damage::kRemoved) {
        EXPECT_TRUE(kept.empty());
    } else {
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(stwtest::ReadFileBytes(kept[0]), damaged);
        EXPECT_NE(world_.syslog().received().find(kept[0].string()), std::string::npos);
    }

    // Every check finds the provider, and the settings answer as they were saved when the good
    // copy kept them, as the built-in defaults (unknown as an error) when they were lost.
    EXPECT_NE(world_.Check(std::nullopt, {good}).out.find(kGood), std::string::npos);
    EXPECT_NE(world_.Check(alice, {good}).out.find(kGood), std::string::npos);
    const char* unreachable_answer = c.good_copy ? kNoCheck : kRevoked;
    auto answer = world_.Check(std::nullopt, {unreachable});
    EXPECT_NE(answer.out.find(unreachable_answer), std::string::npos) << answer.out << answer.err;
    answer = world_.Check(alice, {unreachable});
    EXPECT_NE(answer.out.find(unreachable_answer), std::string::npos) << answer.out << answer.err;
    EXPECT_EQ(platform::InstallPath(), world_.install_folder());
    ASSERT_FALSE(Providers().empty());
    EXPECT_EQ(Providers().front(), u"stellcapi.dll");
    reg::Key filler;
    std::vector<reg::ValueEntry> values;
    EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, u"Software\\Tallowmere\\Filler",
                             reg::Access::Read, filler),
              kErrorSuccess);
    filler.EnumValues(values);
    EXPECT_EQ(values.size(), c.good_copy ? 40u : 0u);
    EXPECT_EQ(world_.StopService(), 0) << world_.service().output();

    // Said once: once in the event log, and a second start finds nothing to say.
    EXPECT_EQ(Count(world_.syslog().Drain(), kReport), c.report != nullptr ? 1u : 0u)
        << world_.syslog().received();
    world_.syslog().Clear();
    ASSERT_TRUE(world_.StartService()) << world_.error();
    EXPECT_EQ(world_.StopService(), 0) << world_.service().output();
    EXPECT_EQ(world_.syslog().Drain().find("machine registry hive"), std::string::npos)
        << world_.syslog().received();
}

INSTANTIATE_TEST_SUITE_P(
    Damages, MachineHiveRescueTest,
    testing::Values(
        RescueCase{"TruncatedMidway", Damage::kTruncatedMidway, true, "its last good copy"},
        RescueCase{"TruncatedToNothing", Damage::kTruncatedToNothing, true, "its last good copy"},
        RescueCase{"HeaderOverwritten", Damage::kHeader, true, "its last good copy"},
        RescueCase{"KeysPageOverwritten", Damage::kKeysPage, true, "its last good copy"},
        RescueCase{"ValuesPageOverwritten", Damage::kValuesPage, true, "its last good copy"},
        RescueCase{"Removed", Damage::kRemoved, true, nullptr},
        // Without a good copy what can be read is carried over, and what the package records is
        // made again from the installed package.
        RescueCase{"ValuesPageOverwrittenWithoutGoodCopy", Damage::kValuesPage, false,
                   "was registered again first"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
