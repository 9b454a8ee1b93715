// The service as a real process, started and stopped by the test in the service manager's part,
// with real users' clients on the real channels.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/identity.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/service/datagram_receiver.h"
#include "tests/service/service_process_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_test::kNoCheck;
using service_test::Name;
using service_test::ServiceProcessTest;

// Requests run as the asking user: logs land in that user's home and belong to that user. A user
// naming another user is refused and logged, while root may name anyone. SIGTERM then ends the
// service with exit status 0 and STOPPING=1.
TEST_F(ServiceProcessTest, ServesUsersAsThemselvesAndStopsOnSigterm) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    const fs::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    const fs::path bob_home = stwtest::PrepareHomeUnderRoot(bob);
    StartService();
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick service started successfully.", 10s));

    // Root asks as SYSTEM; the answer must also carry index=0.
    auto system = Revoke(std::nullopt, "SYSTEM", "root.der");
    EXPECT_EQ(system.exit_code, 0) << system.err;
    EXPECT_NE(system.out.find(kNoCheck), std::string::npos) << "self-signed: " << system.out;
    EXPECT_NE(system.out.find("index=0"), std::string::npos);

    // root.der is self-signed, which must give kNoCheck and the "is self-signed root cert" entry
    // in alice's Unknown log.
    auto self_signed = Revoke(alice, Name(alice.uid), "root.der");
    EXPECT_NE(self_signed.out.find(kNoCheck), std::string::npos) << self_signed.out;
    // Without the issuer file the leaf's issuer cannot be found, which must put the "Unable to
    // find issuer" entry in alice's Error log.
    auto no_issuer = Revoke(alice, Name(alice.uid), "leaf.der");
    EXPECT_NE(no_issuer.out.find(kNoCheck), std::string::npos) << no_issuer.out;
    const fs::path alice_unknown = LogFile(alice_home, "STWK_Log_Unknown.txt");
    const fs::path alice_error = LogFile(alice_home, "STWK_Log_Error.txt");
    EXPECT_NE(stwtest::ReadFileBytes(alice_unknown).find("is self-signed root cert"),
              std::string::npos);
    EXPECT_NE(stwtest::ReadFileBytes(alice_error)
                  .find("Unable to find issuer for certificate "
                        "[Service Test Leaf]"),
              std::string::npos);
    EXPECT_EQ(OwnerOf(alice_unknown), alice.uid);
    EXPECT_EQ(OwnerOf(alice_error), alice.uid);

    Revoke(bob, Name(bob.uid), "leaf.der");
    const fs::path bob_error = LogFile(bob_home, "STWK_Log_Error.txt");
    EXPECT_EQ(OwnerOf(bob_error), bob.uid);
    // Bob's Error log starts with exactly one entry, so the later counts show whether a request
    // ran as bob.
    EXPECT_EQ(Entries(bob_error), 1u);

    // A user may not speak for another; root may, and is served with that user's settings.
    auto forged = Revoke(alice, Name(bob.uid), "leaf.der");
    EXPECT_NE(forged.out.find(kNoCheck), std::string::npos) << forged.out;
    EXPECT_EQ(Entries(bob_error), 1u) << "nothing ran for bob";
    // Logged with who asked and why it was refused.
    EXPECT_TRUE(syslog_.WaitFor("Refused a request of user " + Name(alice.uid) + " (uid " +
                                    std::to_string(alice.uid) + ") to check as user [" +
                                    Name(bob.uid) + "]: only an administrator",
                                10s))
        << syslog_.received();
    // Root naming bob is served as bob: his Error log gains a second entry and still belongs to
    // him.
    auto by_root = Revoke(std::nullopt, Name(bob.uid), "leaf.der");
    EXPECT_NE(by_root.out.find(kNoCheck), std::string::npos) << by_root.out;
    EXPECT_EQ(Entries(bob_error), 2u);
    EXPECT_EQ(OwnerOf(bob_error), bob.uid);

    EXPECT_EQ(StopService(), 0) << service_.output();
    EXPECT_TRUE(notify_.WaitFor("STOPPING=1", 5s)) << notify_.received();
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick stopped.", 5s)) << syslog_.received();
    // READY=1 must come before STOPPING=1 in what the notify socket received.
    EXPECT_LT(notify_.received().find("READY=1"), notify_.received().find("STOPPING=1"));
}

TEST_F(ServiceProcessTest, NotificationsQueueForTheirOwnUserOnly) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    {
        // Saved before the service starts, so that the unknown results below queue notifications.
        settings::Settings defaults;
        defaults.SetEnableNotifyUnknown(true);
        ASSERT_TRUE(defaults.SaveToLocation(settings::DefaultSettingsLocation()));
    }
    StartService();
    const std::string alice_name = Name(alice.uid);
    // Before any request, command 3 must answer status=1 and command 2, the pickup used below,
    // must find nothing queued.
    EXPECT_NE(Notify(alice, alice_name, 3).out.find("status=1 count=0"), std::string::npos);
    EXPECT_NE(Notify(alice, alice_name, 2).out.find("status=0 count=0"), std::string::npos);
    // Twenty-one unknown results for alice, but the pickup below expects only 20, with the first
    // id 123457 and the oldest one gone.
    for (int i = 0; i < 21; ++i)
        ASSERT_NE(Revoke(alice, alice_name, "leaf.der").out.find(kNoCheck), std::string::npos);
    // Run as root for SYSTEM, this request must add nothing to the queue checked below.
    Revoke(std::nullopt, "SYSTEM", "leaf.der");  // the system user is never notified

    // Bob asks for alice's queue and must get an empty answer.
    EXPECT_NE(Notify(bob, alice_name, 2).out.find("status=0 count=0"), std::string::npos)
        << "another user's pickup gets nothing";
    // Alice's pickup event and event mutex are hers (and root's) alone.
    const std::string pickup_name = platform::Utf16ToUtf8(*common::MakePickupEventName(
        platform::UserName(alice.uid),
        static_cast<int>(platform::AuditSessionId(getpid()).value_or(0))));
    const std::string stwobj = stwtest::BuildTool("tools/stwobj/stwobj");
    const std::string in_alices = std::to_string(alice.uid);
    // stwobj opens the event in the namespace of alice's uid. Alice must succeed; bob must fail on
    // the event and on its "-event-mutex" companion.
    EXPECT_EQ(
        stwtest::RunCommand({stwobj, "open", "event", pickup_name, "--user", in_alices}, alice.as())
            .exit_code,
        0)
        << pickup_name;
    EXPECT_NE(
        stwtest::RunCommand({stwobj, "open", "event", pickup_name, "--user", in_alices}, bob.as())
            .exit_code,
        0);
    EXPECT_NE(stwtest::RunCommand({stwobj, "open", "mutex",
                                   "Global\\" + pickup_name + "-event-mutex", "--user", in_alices},
                                  bob.as())
                  .exit_code,
              0);
    auto pickup = Notify(alice, alice_name, 2);
    ASSERT_NE(pickup.out.find("status=1 count=20"), std::string::npos) << pickup.out;
    std::smatch ids;
    const std::string out = pickup.out;
    // The client prints ids with a trailing comma; getline stops at the end, so no empty item is
    // parsed.
    ASSERT_TRUE(std::regex_search(out, ids, std::regex("ids=([0-9,]+)")));
    std::stringstream list(ids[1].str());
    std::vector<uint32_t> values;
    for (std::string item; std::getline(list, item, ',');)
        values.push_back(static_cast<uint32_t>(std::stoul(item)));
    ASSERT_EQ(values.size(), 20u);
    EXPECT_EQ(values.front(), 123457u) << "the first of 21 was dropped";
    // The ids must be consecutive and in ascending order.
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_EQ(values[i], values[i - 1] + 1);
    // Checks the type of the first record only.
    EXPECT_NE(pickup.out.find("type=2"), std::string::npos) << "unknown";

    // A second pickup must find the queue emptied by the first.
    EXPECT_NE(Notify(alice, alice_name, 2).out.find("status=0 count=0"), std::string::npos);
    EXPECT_NE(Notify(alice, alice_name, 1).out.find("status=1"), std::string::npos) << "Leave";
    // Command 4 gets no reply, so the client exits with 2.
    EXPECT_EQ(Notify(alice, alice_name, 4).exit_code, 2) << "an unknown command gets no reply";
    EXPECT_EQ(StopService(), 0);
}

// Fifty clients start at once as SYSTEM, with session "0" and profile "N/A", and SIGTERM follows
// without waiting for them. Each client must exit 0 (reply parsed) or 2 (no usable reply). The
// service must exit 0 with no sanitizer report in its output.
TEST_F(ServiceProcessTest, StopWithRequestsInFlightAnswersOrClosesEveryOne) {
    StartService();
    std::vector<stwtest::ChildProcess> clients(50);
    for (auto& client : clients)
        ASSERT_TRUE(client.Start({stwtest::BuildTool("tests/service/service_client"), "revoke",
                                  "SYSTEM", "0", "N/A", (certs_ / "leaf.der").string()}));
    service_.Signal(SIGTERM);
    for (auto& client : clients) {
        auto status = client.Wait(60s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(*status == 0 || *status == 2) << "reply or clean close, got " << *status;
    }
    auto status = service_.Wait(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << service_.output();
    EXPECT_EQ(service_.output().find("ERROR: AddressSanitizer"), std::string::npos);
    EXPECT_EQ(service_.output().find("runtime error"), std::string::npos);
}

TEST_F(ServiceProcessTest, WithoutAServiceManagerTheProgramDoesNotStart) {
    // Run directly and without NOTIFY_SOCKET, the program must fail and log that it failed to
    // start.
    auto run = stwtest::RunCommand({stwtest::BuildTool("service/stellsvc")});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick Service failed to start.", 5s))
        << syslog_.received();
    // Switch words in the program's own path choose nothing.
    fs::create_directories(root_ / "opt/installer");
    fs::copy_file(stwtest::BuildTool("service/stellsvc"), root_ / "opt/installer/stellsvc");
    // A copy run from a path under opt/installer must also fail and must not write a unit file
    // into the private root's etc/systemd/system.
    auto by_path = stwtest::RunCommand({(root_ / "opt/installer/stellsvc").string()});
    EXPECT_NE(by_path.exit_code, 0);
    EXPECT_FALSE(fs::exists(root_ / "etc/systemd/system/stellsvc.service"));
}

TEST_F(ServiceProcessTest, ASecondInstanceSaysWhyItEnds) {
    StartService();
    // The second instance gets the same notify socket, so anything it reported would show up in
    // notify_.
    setenv("NOTIFY_SOCKET", notify_.path().c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    auto second = stwtest::RunCommand({stwtest::BuildTool("service/stellsvc")});
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(second.exit_code, 1);
    // The second instance must take at least 2.9 s before it exits with 1.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_NE(second.err.find("An instance of the service is already running."), std::string::npos)
        << second.err;
    EXPECT_TRUE(syslog_.WaitFor("Tallowmere Stellwick Service failed to start.", 5s))
        << syslog_.received();
    // The first READY=1 in the drained text must also be the last one received, so only one
    // instance reported it.
    EXPECT_EQ(notify_.Drain().find("READY=1"), notify_.received().rfind("READY=1"))
        << "only the first instance reported ready";
    EXPECT_EQ(StopService(), 0);
}

TEST_F(ServiceProcessTest, AnswersGoodRevokedAndUnknownFromARealResponder) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    auto ca = stwtest::TestCa::CreateRoot(root_ / "ocsp-ca", "/CN=Responder Test Root/O=Stwk");
    // Trusting the test CA as a machine root lets the service accept the responder's answers.
    ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
    const int port = stwtest::FreeTcpPort();
    // Each issued certificate carries this local URL as its AIA OCSP location, on a port found
    // free just before.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto issue = [&](const std::string& name) {
        stwtest::CertSpec spec;
        spec.subject = "/CN=" + name + "/O=Stwk";
        spec.aia_ocsp_url = url;
        auto cert = ca.Issue(name, spec);
        fs::copy_file(cert.der, certs_ / (name + ".der"));
        fs::permissions(certs_ / (name + ".der"), fs::perms(0644));
        return cert;
    };
    issue("good");
    auto revoked = issue("revoked");
    auto unknown = issue("unknown");
    // "revoked" is revoked with keyCompromise; the test expects reason=1 for it below.
    ca.Revoke(revoked, "keyCompromise");
    {
        // The responder has never heard of this one.
        std::string index = stwtest::ReadFileBytes(ca.index());
        // Finds the index line holding the serial between tabs and erases it. The erase starts
        // just past the preceding '\n', or at 0 for the first line, and runs through the line's
        // own newline.
        const size_t at = index.find("\t" + unknown.serial_hex + "\t");
        ASSERT_NE(at, std::string::npos);
        const size_t begin = index.rfind('\n', at);
        const size_t end = index.find('\n', at);
        index.erase(begin == std::string::npos ? 0 : begin + 1,
                    end - (begin == std::string::npos ? 0 : begin + 1) + 1);
        stwtest::WriteFileBytes(ca.index(), index);
    }
    fs::copy_file(ca.self().der, certs_ / "ocsp-root.der");
    fs::permissions(certs_ / "ocsp-root.der", fs::perms(0644));
    stwtest::CertSpec responder_spec;
    responder_spec.subject = "/CN=Responder/O=Stwk";
    // The responder's signing certificate carries OCSP signing and ocsp_nocheck.
    responder_spec.ocsp_signing = true;
    responder_spec.ocsp_nocheck = true;
    auto signer = ca.Issue("responder", responder_spec);
    stwtest::OcspResponder responder;
    stwtest::ResponderOptions options;
    options.port = port;
    ASSERT_TRUE(responder.Start(ca, signer, options));
    {
        settings::Settings defaults;
        // With TreatUnknownAsError off in the defaults, the responder's unknown answer is expected
        // as kNoCheck plus an Unknown log entry.
        defaults.SetTreatUnknownAsError(false);
        ASSERT_TRUE(defaults.SaveToLocation(settings::DefaultSettingsLocation()));
    }
    StartService();

    auto ask = [&](const std::string& name) {
        return Client(
            alice, {"revoke", Name(alice.uid), "self", "/home", (certs_ / (name + ".der")).string(),
                    (certs_ / "ocsp-root.der").string()});
    };
    auto good = ask("good");
    // "good" must get a zero error code.
    EXPECT_NE(good.out.find("error=0x00000000"), std::string::npos) << good.out << good.err;
    auto bad = ask("revoked");
    // "revoked" must get this error code with reason=1.
    EXPECT_NE(bad.out.find("error=0x80092010 reason=1"), std::string::npos) << bad.out;
    auto neither = ask("unknown");
    EXPECT_NE(neither.out.find(kNoCheck), std::string::npos) << neither.out;
    EXPECT_NE(stwtest::ReadFileBytes(LogFile(alice_home, "STWK_Log_Unknown.txt"))
                  .find("Certificate [unknown] result:"),
              std::string::npos);
    const fs::path revoked_log = LogFile(alice_home, "STWK_Log_Revoked.txt");
    EXPECT_NE(stwtest::ReadFileBytes(revoked_log).find("Certificate [revoked] result:"),
              std::string::npos)
        << responder.log();
    // The Revoked log, written on alice's behalf, must belong to her.
    EXPECT_EQ(OwnerOf(revoked_log), alice.uid);
    EXPECT_EQ(StopService(), 0) << service_.output();
}

// With the server product installed, the service keeps the CRLs of the system settings'
// locations current and answers the system user from them when no responder decides.
TEST_F(ServiceProcessTest, SystemRequestsFallBackToTheCrlTheUpdateThreadKeeps) {
    auto ca = stwtest::TestCa::CreateRoot(root_ / "crl-ca", "/CN=CRL Service Root/O=Stwk");
    ASSERT_TRUE(stwtest::TrustInMachineRoot(ca.self().der));
    stwtest::CertSpec spec;
    spec.subject = "/CN=Listed/O=Stwk";
    auto listed = ca.Issue("listed", spec);
    ca.Revoke(listed, "keyCompromise");
    fs::copy_file(listed.der, certs_ / "listed.der");
    fs::copy_file(ca.self().der, certs_ / "crl-root.der");
    const fs::path www = root_ / "www";
    fs::create_directories(www);
    fs::copy_file(ca.GenerateCrl("published"), www / "ca.crl");
    stwtest::CrlHttpServer server;
    ASSERT_TRUE(server.Start(www));

    const fs::path crls = root_ / "crls";
    {
        // The system settings enable CRL caching into root_/crls rather than user homes, with one
        // cache entry for the server's URL and the value 3600.
        settings::Settings system;
        system.SetEnableCRLCaching(true);
        system.SetUseUserHomeForCRLs(false);
        system.SetCRLCacheDir(platform::Utf8ToUtf16(crls.string()));
        system.Edit().SetCRLCacheEntry(platform::Utf8ToUtf16(server.Url("ca.crl")), 3600);
        ASSERT_TRUE(system.SaveToLocation(settings::SystemSettingsLocation()));
    }
    // Setting this value to 1 under the local machine system key is the install marker the comment
    // above describes.
    ASSERT_TRUE(common::WriteRegistryDword(platform::registry::Root::LocalMachine,
                                           platform::kSystemKeyPath, u"",
                                           common::kDravEInstalledValue, 1));
    StartService();

    // Polls up to 100 times, 200 ms apart, because the update thread fetches the CRL after the
    // service starts. On giving up, it records the last answer as a failure.
    auto revoked_within_limit = [&] {
        std::string answer;
        for (int attempt = 0; attempt < 100; ++attempt) {
            answer = Client(std::nullopt,
                            {"revoke", "SYSTEM", "self", "/home", (certs_ / "listed.der").string(),
                             (certs_ / "crl-root.der").string()})
                         .out;
            if (answer.find("error=0x80092010") != std::string::npos)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << answer;
        return false;
    };
    EXPECT_TRUE(revoked_within_limit());
    // The update thread notes the CRL in its index once the CRL is in use: a moment later.
    for (int attempt = 0; attempt < 100 && !fs::exists(crls / "crlindex.dat"); ++attempt)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(crls / "crlindex.dat"));
    EXPECT_EQ(StopService(), 0) << service_.output();

    // After a restart the CRL comes from the cache: the server is gone.
    server.process().Kill();
    // Clearing notify_ makes StartService wait for the new instance's READY=1 rather than the
    // first instance's.
    notify_.Clear();
    StartService();
    EXPECT_TRUE(revoked_within_limit());
    EXPECT_EQ(StopService(), 0) << service_.output();
}

}  // namespace
