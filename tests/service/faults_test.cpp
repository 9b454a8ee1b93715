// The real service under faults: a responder that is gone, answers that outlive their response,
// a full log folder. A damaged machine hive: machine_hive_rescue_test.cpp.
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
