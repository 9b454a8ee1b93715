// Load driver for stellsvc. The benchmark starts the service in a private root as its manager
// would, primes the response cache with one good answer from a real `openssl ocsp` responder,
// and then runs client processes that each open one connection per check, as the provider does.
//   service_load                      the benchmarks
//   service_load --client N SUBJECT ISSUER [INTERVAL_US START_NS]
//       one client: N checks, back to back or one every INTERVAL_US from START_NS (the steady
//       clock's count); prints the latencies (us)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/channels/revocation_messages.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/identity.h"
#include "platform/pipes/pipe_client.h"
#include "platform/text.h"
#include "tests/service/datagram_receiver.h"
#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/system_trust.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 32;
constexpr int kChecksPerClient = 1000;
constexpr int kIdleContexts = 1000;
// The rate the clients offer together when latency is measured at a set load rather than at
// saturation (where a closed loop of 32 clients makes the median 32 / throughput by design).
constexpr int kOfferedChecksPerSecond = 10000;
constexpr auto kPacedStartDelay = std::chrono::milliseconds(1000);

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<CERT_REVOCATION_STATUS> Check(const std::vector<uint8_t>& body) {
    platform::ErrorCode error = 0;
    auto connection = platform::PipeClient::Connect(
        *common::MakePipePath(common::kRevocationChannel), 30000, &error);
    if (!connection || !connection->WriteFrame(body, &error))
        return std::nullopt;
    uint8_t kind = 0;
    auto reply = connection->ReadFrame(&kind, &error);
    CERT_REVOCATION_STATUS status{24, 0, 0, 0, 0, 0};
    if (!reply || !common::ParseRevocationReply(*reply, &status))
        return std::nullopt;
    return status;
}

std::vector<uint8_t> Request(const fs::path& subject, const fs::path& issuer,
                             const std::u16string& user, uint32_t session) {
    common::RevocationRequest request;
    request.user_name = user;
    request.session_id = session;
    request.profile_folder = u"N/A";
    request.subject = *platform::crypt::Certificate::FromDer(ReadAll(subject));
    if (!issuer.empty())
        request.issuer = *platform::crypt::Certificate::FromDer(ReadAll(issuer));
    return *request.Serialize();
}

// With an interval, check i starts at start + i * interval (a random phase apart between clients);
// a client that falls behind goes on at once, so the rate reached shows whether the service kept
// up.
int RunClient(int count, const fs::path& subject, const fs::path& issuer,
              std::chrono::microseconds interval, Clock::time_point start) {
    const auto body = Request(subject, issuer, u"SYSTEM", 0);
    std::ostringstream out;
    std::mt19937 random(static_cast<uint32_t>(getpid()));
    auto next =
        start + std::chrono::microseconds(interval.count() > 0 ? random() % interval.count() : 0);
    for (int i = 0; i < count; ++i) {
        if (interval.count() > 0) {
            std::this_thread::sleep_until(next);
            next += interval;
        }
        const auto began = Clock::now();
        auto status = Check(body);
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
        out << (status && status->dwError == 0 ? micros : -1) << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The service, its root and its responder, set up once for all benchmarks.
struct ServiceUnderLoad {
    stwtest::TempRoot root;
    std::unique_ptr<stwtest::DatagramReceiver> notify;
    stwtest::OcspResponder responder;
    stwtest::ChildProcess service;
    fs::path subject, issuer, self_signed;
    bool ready = false;

    ServiceUnderLoad() {
        auto ca = stwtest::TestCa::CreateRoot(root / "ca", "/CN=Load Root/O=Stwk");
        const int port = stwtest::FreeTcpPort();
        stwtest::CertSpec leaf_spec;
        leaf_spec.subject = "/CN=Load Leaf/O=Stwk";
        leaf_spec.aia_ocsp_url = "http://127.0.0.1:" + std::to_string(port) + "/";
        subject = ca.Issue("leaf", leaf_spec).der;
        issuer = ca.self().der;
        self_signed = issuer;
        stwtest::CertSpec signer_spec;
        signer_spec.subject = "/CN=Load Responder/O=Stwk";
        signer_spec.ocsp_signing = true;
        signer_spec.ocsp_nocheck = true;
        auto signer = ca.Issue("responder", signer_spec);
        stwtest::ResponderOptions options;
        options.port = port;
        if (!responder.Start(ca, signer, options))
            return;
        if (!stwtest::TrustInMachineRoot(issuer))
            return;
        Settings system;
        system.SetMaxCacheLife(3600);
        system.SetTreatUnknownAsError(false);
        if (!system.SaveToLocation(SystemSettingsLocation()))
            return;
        notify = std::make_unique<stwtest::DatagramReceiver>(root / "notify.sock");
        stwtest::DatagramReceiver syslog(root / "dev/log");
        setenv("NOTIFY_SOCKET", notify->path().c_str(), 1);
        service.Start({stwtest::BuildTool("service/stellsvc")});
        unsetenv("NOTIFY_SOCKET");
        if (!notify->WaitFor("READY=1", std::chrono::seconds(30)))
            return;
        auto primed = Check(Request(subject, issuer, u"SYSTEM", 0));
        ready = primed && primed->dwError == 0;
    }
    ~ServiceUnderLoad() {
        if (service.running()) {
            service.Signal(SIGTERM);
            service.Wait(std::chrono::seconds(60));
        }
    }
};

ServiceUnderLoad& Service() {
    static ServiceUnderLoad instance;
    return instance;
}

// range(0): clients; range(1): checks per second they offer together, 0 for back to back.
void BM_CachedChecks(benchmark::State& state) {
    const int clients_count = static_cast<int>(state.range(0));
    const int64_t offered = state.range(1);
    const std::string interval_us =
        std::to_string(offered > 0 ? 1000000 * clients_count / offered : 0);
    ServiceUnderLoad& s = Service();
    if (!s.ready) {
        state.SkipWithError("the service could not be set up (run as root)");
        return;
    }
    std::vector<long> latencies;
    size_t failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<stwtest::ChildProcess> clients(clients_count);
        // Paced clients begin together once all are up, so the rate counts checks only.
        const auto start = Clock::now() + (offered > 0 ? kPacedStartDelay : Clock::duration{});
        const std::string start_ns = std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        for (auto& client : clients)
            client.Start({"/proc/self/exe", "--client", std::to_string(kChecksPerClient),
                          s.subject.string(), s.issuer.string(), interval_us, start_ns});
        for (auto& client : clients) {
            client.WaitForOutput("\x01never\x01", std::chrono::minutes(5));
            client.Wait(std::chrono::minutes(1));
            std::istringstream lines(client.output());
            size_t seen = 0;
            for (long value; lines >> value; ++seen) {
                if (value < 0)
                    ++failed;
                else
                    latencies.push_back(value);
            }
            failed += kChecksPerClient - std::min<size_t>(seen, kChecksPerClient);
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::sort(latencies.begin(), latencies.end());
    const double total = static_cast<double>(latencies.size() + failed);
    state.counters["checks_per_s"] = total / seconds;
    state.counters["p50_us"] = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies.empty() ? -1 : latencies[latencies.size() * 99 / 100];
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_CachedChecks)
    ->ArgNames({"clients", "offered_per_s"})
    ->Args({1, 0})
    ->Args({kClients, 0})
    ->Args({kClients, kOfferedChecksPerSecond})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_IdleUserContexts(benchmark::State& state) {
    ServiceUnderLoad& s = Service();
    std::string why;
    auto alice = stwtest::EnsureTestUser(stwtest::kUserAlice, &why);
    if (!s.ready || !alice) {
        state.SkipWithError("needs root and the test user");
        return;
    }
    stwtest::PrepareHomeUnderRoot(*alice);
    const std::u16string name = platform::UserName(alice->uid);
    const long before = ResidentKb(s.service.pid());
    for (auto _ : state) {
        for (uint32_t session = 1; session <= kIdleContexts; ++session)
            Check(Request(s.self_signed, {}, name, session));
    }
    const long after = ResidentKb(s.service.pid());
    state.counters["rss_kb_before"] = static_cast<double>(before);
    state.counters["rss_kb_after"] = static_cast<double>(after);
    state.counters["kb_per_context"] = static_cast<double>(after - before) / kIdleContexts;
}
BENCHMARK(BM_IdleUserContexts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--client")
        return RunClient(std::atoi(argv[2]), argv[3], argv[4],
                         std::chrono::microseconds(std::atol(argv[5])),
                         Clock::time_point(std::chrono::nanoseconds(std::atoll(argv[6]))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
