// The real service under faults: a responder that is gone, answers that outlive their response,
// a damaged machine hive, a full log folder.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/folders.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/service/service_process_fixture.h"
#include "tests/service/small_tmpfs.h"
#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_test::kNoCheck;

constexpr char kGood[] = "error=0x00000000";
constexpr char kRevoked[] = "error=0x80092010";

// The service with a CA of its own whose certificates name `responder_port` in their AIA.
class ServiceFaultTest : public service_test::ServiceProcessTest {
  protected:
    void SetUp() override {
        ServiceProcessTest::SetUp();
        if (IsSkipped())
            return;
        ca_.emplace(stwtest::TestCa::CreateRoot(root_ / "fault-ca", "/CN=Fault Test Root/O=Stwk"));
        ASSERT_TRUE(stwtest::TrustInMachineRoot(ca_->self().der));
        fs::copy_file(ca_->self().der, certs_ / "fault-root.der");
        fs::permissions(certs_ / "fault-root.der", fs::perms(0644));
        stwtest::CertSpec spec;
        spec.subject = "/CN=Fault Leaf/O=Stwk";
        spec.aia_ocsp_url = "http://127.0.0.1:" + std::to_string(responder_port_) + "/";
        fs::copy_file(ca_->Issue("fault-leaf", spec).der, certs_ / "fault-leaf.der");
        fs::permissions(certs_ / "fault-leaf.der", fs::perms(0644));
        stwtest::CertSpec signer;
        signer.subject = "/CN=Fault Responder/O=Stwk";
        signer.ocsp_signing = true;
        signer.ocsp_nocheck = true;
        signer_.emplace(ca_->Issue("fault-responder", signer));
    }
    bool StartResponder(stwtest::OcspResponder& responder, stwtest::ResponderOptions options = {}) {
        options.port = responder_port_;
        return responder.Start(*ca_, *signer_, options);
    }
    // The machine's defaults and the system user's settings alike.
    static void SaveMachineSettings(settings::Settings& settings) {
        ASSERT_TRUE(settings.SaveToLocation(settings::DefaultSettingsLocation()));
        ASSERT_TRUE(settings.SaveToLocation(settings::SystemSettingsLocation()));
    }
    // One check of the leaf as the system user; the reply's line.
    std::string Check() {
        return Client(std::nullopt,
                      {"revoke", "SYSTEM", "self", "/home", (certs_ / "fault-leaf.der").string(),
                       (certs_ / "fault-root.der").string()})
            .out;
    }

    const int responder_port_ = stwtest::FreeTcpPort();
    std::optional<stwtest::TestCa> ca_;
    std::optional<stwtest::IssuedCert> signer_;
};

// With the responder killed, every uncached check gets the one answer that the settings give a
// network error, however the connects fail under load.
class KilledResponderTest : public ServiceFaultTest, public testing::WithParamInterface<bool> {};

TEST_P(KilledResponderTest, EveryCheckGivesTheSameAnswer) {
    const bool unknown_as_error = GetParam();
    {
        settings::Settings settings;
        settings.SetTreatUnknownAsError(unknown_as_error);
        SaveMachineSettings(settings);
    }
    stwtest::OcspResponder responder;
    ASSERT_TRUE(StartResponder(responder));
    StartService();
    responder.Stop();

    constexpr int kClients = 48;
    std::vector<stwtest::ChildProcess> clients(kClients);
    for (auto& client : clients)
        ASSERT_TRUE(client.Start({stwtest::BuildTool("tests/service/service_client"), "revoke",
                                  "SYSTEM", "self", "/home", (certs_ / "fault-leaf.der").string(),
                                  (certs_ / "fault-root.der").string()}));
    const std::string expected = unknown_as_error ? kRevoked : kNoCheck;
    for (auto& client : clients) {
        client.WaitForOutput("reason=", 120s);
        EXPECT_NE(client.output().find(expected), std::string::npos) << client.output();
        EXPECT_TRUE(client.Wait(30s));
    }
    EXPECT_EQ(StopService(), 0) << service_.output();
}

INSTANTIATE_TEST_SUITE_P(TreatUnknownAsError, KilledResponderTest, testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "On" : "Off"; });

// A cached answer is served while its response holds and fetched again once its nextUpdate has
// passed, though MaxCacheLife would keep it for an hour.
TEST_F(ServiceFaultTest, AnswerIsFetchedAgainOnceItsNextUpdatePassed) {
    {
        settings::Settings settings;
        settings.SetTreatUnknownAsError(false);
        settings.SetMaxCacheLife(3600);
        SaveMachineSettings(settings);
    }
    // Responses made a minute ago with a minute's validity: they hold for a few more seconds.
    // The responder ends after its second request.
    stwtest::ResponderOptions options;
    options.valid_minutes = 1;
    options.clock_offset_seconds = -52;
    options.extra = {"-nrequest", "2"};
    stwtest::OcspResponder responder;
    ASSERT_TRUE(StartResponder(responder, options));
    StartService();

    const auto fetched_by = std::chrono::steady_clock::now();
    std::string answer = Check();
    ASSERT_NE(answer.find(kGood), std::string::npos) << answer << responder.log();
    answer = Check();
    EXPECT_NE(answer.find(kGood), std::string::npos) << answer;
    EXPECT_FALSE(responder.EndsWithin(0ms)) << "the second answer came from the cache";

    std::this_thread::sleep_until(fetched_by + 10s);
    answer = Check();
    EXPECT_NE(answer.find(kGood), std::string::npos) << answer;
    EXPECT_TRUE(responder.EndsWithin(10s)) << "the third was fetched again";
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// A damaged machine hive: the start says so everywhere it can, keeps the damaged file beside
// the new hive, and carries over what could still be read.
struct HiveDamageCase {
    const char* name;
    bool truncate;       // else the file's last page is overwritten
    bool settings_kept;  // the machine's settings could still be read
};

class DamagedHiveTest : public ServiceFaultTest,
                        public testing::WithParamInterface<HiveDamageCase> {};

TEST_P(DamagedHiveTest, StartReportsItAndKeepsTheDamagedFile) {
    const HiveDamageCase& c = GetParam();
    {
        settings::Settings settings;
        settings.SetTreatUnknownAsError(false);
        SaveMachineSettings(settings);
    }
    // Later pages of the hive hold values of no importance.
    using platform::registry::Key;
    using platform::registry::Root;
    Key filler;
    ASSERT_EQ(Key::Create(Root::LocalMachine, u"Software\\Tallowmere\\Filler", filler),
              platform::kErrorSuccess);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(filler.SetBinary(u"value" + platform::Utf8ToUtf16(std::to_string(i)),
                                   std::vector<uint8_t>(1000, static_cast<uint8_t>(i))),
                  platform::kErrorSuccess);
    filler = Key();
    const fs::path hive = platform::CommonAppData() / "registry" / "machine.hive";
    constexpr size_t kPage = 4096;
    {
        const int fd = open(hive.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        if (c.truncate) {
            ASSERT_EQ(ftruncate(fd, 0), 0);
        } else {
            const off_t size = lseek(fd, 0, SEEK_END);
            ASSERT_GE(size, static_cast<off_t>(4 * kPage));
            const std::string garbage(kPage, '\xff');
            ASSERT_EQ(pwrite(fd, garbage.data(), kPage, size - static_cast<off_t>(kPage)),
                      static_cast<ssize_t>(kPage));
        }
        close(fd);
    }
    const std::string damaged = stwtest::ReadFileBytes(hive);

    StartService();
    EXPECT_TRUE(notify_.WaitFor("STATUS=The machine registry hive", 10s)) << notify_.received();
    EXPECT_TRUE(syslog_.WaitFor("was damaged", 10s)) << syslog_.received();
    EXPECT_TRUE(service_.WaitForOutput("stellsvc: The machine registry hive", 10s))
        << service_.output();

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(hive.parent_path())) {
        if (entry.path().filename().string().rfind("machine.hive.damaged-", 0) == 0)
            kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    // The damage is kept where it was found, though the logging library's load may have
    // written to the file before the check.
    const std::string kept_bytes = stwtest::ReadFileBytes(kept[0]);
    if (c.truncate) {
        EXPECT_TRUE(kept_bytes.empty());
    } else {
        ASSERT_GE(kept_bytes.size(), damaged.size());
        EXPECT_EQ(kept_bytes.compare(damaged.size() - kPage, kPage, std::string(kPage, '\xff')), 0);
    }
    EXPECT_NE(syslog_.received().find(kept[0].string()), std::string::npos);

    // The settings answer as they were saved when they could still be read, as the built-in
    // defaults (unknown as error) when they were lost with the file.
    EXPECT_NE(Check().find(c.settings_kept ? kNoCheck : kRevoked), std::string::npos);
    Key reopened;
    EXPECT_EQ(Key::Open(Root::LocalMachine, u"Software\\Tallowmere\\Filler",
                        platform::registry::Access::Read, reopened) == platform::kErrorSuccess,
              c.settings_kept);
    EXPECT_EQ(StopService(), 0) << service_.output();

    // The new hive is sound: a second start finds nothing to say.
    notify_.Clear();
    syslog_.Clear();
    StartService();
    EXPECT_EQ(StopService(), 0) << service_.output();
    EXPECT_EQ(syslog_.Drain().find("machine registry hive"), std::string::npos);
    EXPECT_EQ(notify_.Drain().find("machine registry hive"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Hives, DamagedHiveTest,
                         testing::Values(HiveDamageCase{"LastPageOverwritten", false, true},
                                         HiveDamageCase{"TruncatedToNothing", true, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Entries as they are written: "[date time]" CR LF, the text, CR LF CR LF.
bool AllEntriesWhole(const std::string& log, std::string* first_broken) {
    static const std::regex head(R"(^\[\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d:\d\d [AP]M\]\r\n)");
    size_t begin = 0;
    while (begin < log.size()) {
        size_t end = log.find("\r\n\r\n[", begin);
        end = end == std::string::npos ? log.size() : end + 4;
        const std::string entry = log.substr(begin, end - begin);
        if (!std::regex_search(entry, head) || entry.size() < 4 ||
            entry.compare(entry.size() - 4, 4, "\r\n\r\n") != 0) {
            *first_broken = entry;
            return false;
        }
        begin = end;
    }
    return true;
}

// With the log folder full, checks go on, every log holds only whole entries and stays within
// its limit, and one event says that entries are being lost.
TEST_F(ServiceFaultTest, FullLogFolderLosesWholeEntriesAndSaysSoOnce) {
    const fs::path logs = root_ / "full-logs";
    service_test::SmallTmpfs tmpfs(logs, "64k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs for the log folder: " << tmpfs.error();
    constexpr uint32_t kMaxLogKb = 8;
    {
        settings::Settings settings;
        settings.SetTreatUnknownAsError(false);
        settings.SetUseUserHomeForLogging(false);
        settings.SetLoggingDir(platform::Utf8ToUtf16(logs.string()));
        settings.SetMaxLogSize(kMaxLogKb);
        settings.SetLoggingDebug(1);
        settings.SetLoggingError(1);
        settings.SetLoggingUnknown(1);
        SaveMachineSettings(settings);
    }
    // Room for two pages of logs.
    stwtest::WriteFileBytes(logs / "filler", std::string(56 * 1024, 'f'));
    StartService();

    constexpr int kChecks = 60;
    for (int i = 0; i < kChecks; ++i)
        ASSERT_NE(Check().find(kNoCheck), std::string::npos) << "check " << i;

    EXPECT_TRUE(syslog_.WaitFor("Unable to write log entries to [" + logs.string() + "]", 10s))
        << syslog_.received();
    EXPECT_EQ(StopService(), 0) << service_.output();
    const std::string events = syslog_.Drain();
    size_t reports = 0;
    for (size_t at = events.find("Unable to write log entries"); at != std::string::npos;
         at = events.find("Unable to write log entries", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << events;

    size_t logs_seen = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
        if (entry.path().filename() == "filler")
            continue;
        ++logs_seen;
        const std::string log = stwtest::ReadFileBytes(entry.path());
        EXPECT_LE(log.size(), kMaxLogKb * 1024) << entry.path();
        std::string broken;
        EXPECT_TRUE(AllEntriesWhole(log, &broken)) << entry.path() << ": " << broken;
    }
    EXPECT_GT(logs_seen, 0u);
}

}  // namespace
