// Load driver for stellsvc. The benchmark starts the service in a private root as its manager
// would, primes the response cache with one good answer from a real `openssl ocsp` responder,
// and then runs client processes that each open one connection per check, as the provider does.
// The same clients run against the socket floor (bench/socket_floor.h) with the service's request
// and reply sizes, so that each figure has its floor from the same run.
//   service_load                      the benchmarks
//   service_load --client N SUBJECT ISSUER INTERVAL_US START_NS
//       one client: N checks, back to back or one every INTERVAL_US from START_NS (the steady
//       clock's count); prints the latencies (us)
//   service_load --floor-client N PATH REQUEST_BYTES REPLY_BYTES INTERVAL_US START_NS
//       the same against the floor server
//   service_load --floor-server PATH REQUEST_BYTES REPLY_BYTES THREADS
//   service_load --system-settings MAX_CACHE_LIFE
//       the system user's settings for a load run (bench/soak.py): the cache life given, unknown
//       answers not taken as errors
// With STWK_BENCH_SAMPLES set to a folder, each benchmark writes its latencies there.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "bench/socket_floor.h"
#include "common/channels/revocation_messages.h"
#include "common/ipc/pipe_frame.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "platform/identity.h"
#include "platform/text.h"
#include "tests/service/datagram_receiver.h"
#include "tests/service/revocation_round_trip.h"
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
    auto answer = stwtest::AskService(body);
    return answer ? std::optional(answer->status) : std::nullopt;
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
template <class Exchange>
int RunClient(int count, Exchange exchange, std::chrono::microseconds interval,
              Clock::time_point start) {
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
        const bool answered = exchange();
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
        out << (answered ? micros : -1) << "\n";
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

void WriteSamples(const std::string& name, const std::vector<long>& latencies) {
    const char* folder = std::getenv("STWK_BENCH_SAMPLES");
    if (folder == nullptr)
        return;
    std::ofstream out(fs::path(folder) / (name + ".txt"));
    for (long value : latencies)
        out << value << "\n";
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
    fs::path uncached;  // never checked before the responder-stall benchmark
    bench::FloorSizes sizes;
    bool ready = false;

    ServiceUnderLoad() {
        auto ca = stwtest::TestCa::CreateRoot(root / "ca", "/CN=Load Root/O=Stwk");
        const int port = stwtest::FreeTcpPort();
        stwtest::CertSpec leaf_spec;
        leaf_spec.subject = "/CN=Load Leaf/O=Stwk";
        leaf_spec.aia_ocsp_url = "http://127.0.0.1:" + std::to_string(port) + "/";
        subject = ca.Issue("leaf", leaf_spec).der;
        leaf_spec.subject = "/CN=Load Uncached/O=Stwk";
        uncached = ca.Issue("uncached", leaf_spec).der;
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
        settings::Settings system;
        system.SetMaxCacheLife(3600);
        system.SetTreatUnknownAsError(false);
        if (!system.SaveToLocation(settings::SystemSettingsLocation()))
            return;
        notify = std::make_unique<stwtest::DatagramReceiver>(root / "notify.sock");
        stwtest::DatagramReceiver syslog(root / "dev/log");
        setenv("NOTIFY_SOCKET", notify->path().c_str(), 1);
        service.Start({stwtest::BuildTool("service/stellsvc")});
        unsetenv("NOTIFY_SOCKET");
        if (!notify->WaitFor("READY=1", std::chrono::seconds(30)))
            return;
        const auto body = Request(subject, issuer, u"SYSTEM", 0);
        auto primed = stwtest::AskService(body);
        ready = primed && primed->status.dwError == 0;
        sizes.request_bytes = common::kPipeFrameHeaderSize + body.size();
        sizes.reply_bytes = common::kPipeFrameHeaderSize + (primed ? primed->reply_body_bytes : 0);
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

// The floor server, with the service's request and reply sizes, in a process of its own with
// as many threads as the machine has cores.
struct FloorUnderLoad {
    stwtest::ChildProcess server;
    std::string path;
    bool ready = false;

    explicit FloorUnderLoad(const ServiceUnderLoad& s) {
        if (!s.ready)
            return;
        path = (s.root / "floor.sock").string();
        server.Start({"/proc/self/exe", "--floor-server", path,
                      std::to_string(s.sizes.request_bytes), std::to_string(s.sizes.reply_bytes),
                      std::to_string(std::max(1u, std::thread::hardware_concurrency()))});
        ready = server.WaitForOutput("listening", std::chrono::seconds(30));
    }
};

FloorUnderLoad& Floor() {
    static FloorUnderLoad instance(Service());
    return instance;
}

// Runs the clients (each given `target` before its count and pacing) and reports their
// latencies and rate.
void RunClients(benchmark::State& state, const std::string& mode,
                const std::vector<std::string>& target, const std::string& samples) {
    const int clients_count = static_cast<int>(state.range(0));
    const int64_t offered = state.range(1);
    const std::string interval_us =
        std::to_string(offered > 0 ? 1000000 * clients_count / offered : 0);
    std::vector<long> latencies;
    size_t failed = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<stwtest::ChildProcess> clients(clients_count);
        // Paced clients begin together once all are up, so the rate counts checks only.
        const auto start = Clock::now() + (offered > 0 ? kPacedStartDelay : Clock::duration{});
        const std::string start_ns = std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        for (auto& client : clients) {
            std::vector<std::string> argv{"/proc/self/exe", mode, std::to_string(kChecksPerClient)};
            argv.insert(argv.end(), target.begin(), target.end());
            argv.push_back(interval_us);
            argv.push_back(start_ns);
            client.Start(argv);
        }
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
    WriteSamples(samples + "_c" + std::to_string(clients_count) +
                     (offered > 0 ? "_r" + std::to_string(offered) : ""),
                 latencies);
}

// range(0): clients; range(1): checks per second they offer together, 0 for back to back.
void LoadShapes(benchmark::internal::Benchmark* shapes) {
    shapes->ArgNames({"clients", "offered_per_s"})
        ->Args({1, 0})
        ->Args({kClients, 0})
        ->Args({kClients, kOfferedChecksPerSecond})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_CachedChecks(benchmark::State& state) {
    ServiceUnderLoad& s = Service();
    if (!s.ready) {
        state.SkipWithError("the service could not be set up (run as root)");
        return;
    }
    RunClients(state, "--client", {s.subject.string(), s.issuer.string()}, "service");
}
BENCHMARK(BM_CachedChecks)->Apply(LoadShapes);

// The same clients against the floor server.
void BM_FloorRoundTrips(benchmark::State& state) {
    ServiceUnderLoad& s = Service();
    FloorUnderLoad& floor = Floor();
    if (!floor.ready) {
        state.SkipWithError("the floor server could not be set up");
        return;
    }
    RunClients(
        state, "--floor-client",
        {floor.path, std::to_string(s.sizes.request_bytes), std::to_string(s.sizes.reply_bytes)},
        "floor");
}
BENCHMARK(BM_FloorRoundTrips)->Apply(LoadShapes);

// Percentile of sorted latencies.
long Percentile(const std::vector<long>& sorted, int percent) {
    return sorted.empty() ? -1 : sorted[sorted.size() * percent / 100];
}

// Cached checks, one client paced at kStallProbeInterval, for `span`: their latencies (us).
std::vector<long> PacedCachedChecks(const std::vector<uint8_t>& body, Clock::duration span,
                                    size_t* failed) {
    constexpr auto kStallProbeInterval = std::chrono::milliseconds(2);
    std::vector<long> latencies;
    const auto end = Clock::now() + span;
    for (auto next = Clock::now(); next < end; next += kStallProbeInterval) {
        std::this_thread::sleep_until(next);
        const auto began = Clock::now();
        auto status = Check(body);
        if (!status || status->dwError != 0) {
            ++*failed;
            continue;
        }
        latencies.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count()));
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

// Cached checks before and while the responder is stopped (SIGSTOP) and uncached checks of
// more clients than the service has connections arrive; then the time from the responder's
// return (SIGCONT) to the first good answer of an uncached check. Leaves the uncached
// certificate cached: run it last.
void BM_CachedChecksDuringResponderStall(benchmark::State& state) {
    constexpr int kUncachedClients = 280;
    constexpr auto kUncachedPause = std::chrono::milliseconds(500);
    constexpr auto kPhase = std::chrono::seconds(8);
    ServiceUnderLoad& s = Service();
    if (!s.ready) {
        state.SkipWithError("the service could not be set up (run as root)");
        return;
    }
    const auto cached = Request(s.subject, s.issuer, u"SYSTEM", 0);
    const auto uncached = Request(s.uncached, s.issuer, u"SYSTEM", 0);
    size_t failed_before = 0, failed_during = 0, uncached_checks = 0, uncached_unanswered = 0;
    std::vector<long> before, during;
    double recovery_ms = -1;
    for (auto _ : state) {
        before = PacedCachedChecks(cached, kPhase, &failed_before);
        s.responder.Signal(SIGSTOP);
        std::atomic<bool> stop{false};
        std::atomic<size_t> checks{0}, unanswered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kUncachedClients; ++i)
            clients.emplace_back([&, i] {
                std::this_thread::sleep_for(kUncachedPause * i / kUncachedClients);
                while (!stop) {
                    ++checks;
                    unanswered += Check(uncached) ? 0 : 1;
                    if (!stop)
                        std::this_thread::sleep_for(kUncachedPause);
                }
            });
        std::this_thread::sleep_for(kUncachedPause);
        during = PacedCachedChecks(cached, kPhase, &failed_during);
        stop = true;
        s.responder.Signal(SIGCONT);
        const auto resumed = Clock::now();
        std::optional<CERT_REVOCATION_STATUS> answer;
        while ((!answer || answer->dwError != 0) &&
               Clock::now() - resumed < std::chrono::minutes(1))
            answer = Check(uncached);
        recovery_ms = std::chrono::duration<double, std::milli>(Clock::now() - resumed).count();
        for (auto& client : clients)
            client.join();
        uncached_checks = checks;
        uncached_unanswered = unanswered;
    }
    state.counters["before_p50_us"] = static_cast<double>(Percentile(before, 50));
    state.counters["before_p99_us"] = static_cast<double>(Percentile(before, 99));
    state.counters["during_p50_us"] = static_cast<double>(Percentile(during, 50));
    state.counters["during_p99_us"] = static_cast<double>(Percentile(during, 99));
    state.counters["during_max_us"] = during.empty() ? -1 : static_cast<double>(during.back());
    state.counters["cached_failed"] = static_cast<double>(failed_before + failed_during);
    state.counters["uncached_checks"] = static_cast<double>(uncached_checks);
    state.counters["uncached_unanswered"] = static_cast<double>(uncached_unanswered);
    state.counters["recovery_ms"] = recovery_ms;
    WriteSamples("stall_before", before);
    WriteSamples("stall_during", during);
}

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
    std::vector<long> first_checks, repeat_checks;
    auto timed_check = [](const std::vector<uint8_t>& body) {
        const auto began = Clock::now();
        Check(body);
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
    };
    for (auto _ : state) {
        for (uint32_t session = 1; session <= kIdleContexts; ++session) {
            const auto body = Request(s.self_signed, {}, name, session);
            first_checks.push_back(timed_check(body));
            // The same check again in the same session: what any check of this kind costs, so
            // that the first check's own set-up shows as the difference.
            repeat_checks.push_back(timed_check(body));
        }
    }
    const long after = ResidentKb(s.service.pid());
    // The service never saw the user before its first session: its account and settings load.
    state.counters["new_user_check_us"] =
        first_checks.empty() ? -1 : static_cast<double>(first_checks.front());
    std::sort(first_checks.begin(), first_checks.end());
    state.counters["first_check_p50_us"] = static_cast<double>(Percentile(first_checks, 50));
    state.counters["first_check_p99_us"] = static_cast<double>(Percentile(first_checks, 99));
    std::sort(repeat_checks.begin(), repeat_checks.end());
    state.counters["repeat_check_p50_us"] = static_cast<double>(Percentile(repeat_checks, 50));
    state.counters["repeat_check_p99_us"] = static_cast<double>(Percentile(repeat_checks, 99));
    state.counters["rss_kb_before"] = static_cast<double>(before);
    state.counters["rss_kb_after"] = static_cast<double>(after);
    state.counters["kb_per_context"] = static_cast<double>(after - before) / kIdleContexts;
    WriteSamples("first_check", first_checks);
    WriteSamples("repeat_check", repeat_checks);
}
BENCHMARK(BM_IdleUserContexts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedChecksDuringResponderStall)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    auto pacing = [&](int at) {
        return std::make_pair(
            std::chrono::microseconds(std::atol(argv[at])),
            Clock::time_point(std::chrono::nanoseconds(std::atoll(argv[at + 1]))));
    };
    if (argc == 7 && mode == "--client") {
        const auto body = Request(argv[3], argv[4], u"SYSTEM", 0);
        const auto [interval, start] = pacing(5);
        return RunClient(
            std::atoi(argv[2]),
            [&] {
                auto status = Check(body);
                return status && status->dwError == 0;
            },
            interval, start);
    }
    if (argc == 8 && mode == "--floor-client") {
        const std::string path = argv[3];
        const bench::FloorSizes sizes{std::stoul(argv[4]), std::stoul(argv[5])};
        const auto [interval, start] = pacing(6);
        return RunClient(
            std::atoi(argv[2]), [&] { return bench::FloorRoundTrip(path, sizes); }, interval,
            start);
    }
    if (argc == 3 && mode == "--system-settings") {
        settings::Settings system;
        system.SetMaxCacheLife(static_cast<uint32_t>(std::stoul(argv[2])));
        system.SetTreatUnknownAsError(false);
        return system.SaveToLocation(settings::SystemSettingsLocation()) ? 0 : 1;
    }
    if (argc == 6 && mode == "--floor-server") {
        const bench::FloorSizes sizes{std::stoul(argv[3]), std::stoul(argv[4])};
        return bench::ServeFloor(argv[2], sizes, std::atoi(argv[5]),
                                 [] {
                                     std::fputs("listening\n", stderr);
                                     std::fflush(stderr);
                                 })
                   ? 0
                   : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
