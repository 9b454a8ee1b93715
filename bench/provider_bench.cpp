// One CertVerifyRevocation of a certificate whose answer the service has cached, through the
// dispatcher, the installed provider, the channel and the real service, in a private root. Each
// call is timed on its own; the counters give the distribution of single calls. With
// STWK_BENCH_SAMPLES set to a folder, the latencies go to end_to_end.txt there. The same calls
// made by a thread acting as an ordinary user (whose settings, profile and stores are the
// user's own) follow, as applications of a desktop make them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crypt/revocation_api.h"
#include "platform/crypt/search_stores.h"
#include "platform/impersonation.h"
#include "tests/provider/stellcapi/provider_world.h"
#include "tests/support/test_users.h"

namespace {

constexpr int kCalls = 1000;

PCCERT_CONTEXT good_certificate = nullptr;
// The account of the calls made as an ordinary user; none when it could not be had.
std::optional<stwtest::TestUser> ordinary_user;

BOOL CheckGood(CERT_REVOCATION_STATUS* status) {
    void* contexts[] = {const_cast<CERT_CONTEXT*>(good_certificate)};
    *status = CERT_REVOCATION_STATUS{};
    status->cbSize = sizeof *status;
    return CertVerifyRevocation(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0,
                                nullptr, status);
}

// Times each call; none when a call did not answer good.
std::optional<std::vector<double>> TimeCachedChecks(benchmark::State& state) {
    CERT_REVOCATION_STATUS status{};
    std::vector<double> latencies;
    latencies.reserve(kCalls);
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!CheckGood(&status)) {
            state.SkipWithError("the cached check did not answer good");
            return std::nullopt;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
                .count());
    }
    return latencies;
}

// The latencies go to `samples_file` in STWK_BENCH_SAMPLES when that is set (written by the
// benchmark's own user, who made that folder), their percentiles to the counters.
void Report(benchmark::State& state, std::vector<double> latencies, const char* samples_file) {
    if (const char* folder = std::getenv("STWK_BENCH_SAMPLES")) {
        std::ofstream out(std::string(folder) + "/" + samples_file);
        for (double value : latencies)
            out << value << "\n";
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

void BM_CachedCheckEndToEnd(benchmark::State& state) {
    if (auto latencies = TimeCachedChecks(state))
        Report(state, std::move(*latencies), "end_to_end.txt");
}
BENCHMARK(BM_CachedCheckEndToEnd)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CachedCheckEndToEndAsUser(benchmark::State& state) {
    if (!ordinary_user) {
        state.SkipWithError("no ordinary user to act as");
        return;
    }
    std::optional<std::vector<double>> latencies;
    {
        platform::Impersonation acting(ordinary_user->uid, ordinary_user->gid);
        if (!acting.ok()) {
            state.SkipWithError("cannot act as the ordinary user");
            return;
        }
        latencies = TimeCachedChecks(state);
    }
    if (latencies)
        Report(state, std::move(*latencies), "end_to_end_user.txt");
}
BENCHMARK(BM_CachedCheckEndToEndAsUser)
    ->Iterations(kCalls)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    stwtest::TempRoot root;
    stwtest::ProviderWorld world;
    if (!world.Prepare(root)) {
        std::fprintf(stderr, "provider_bench: %s\n", world.error().c_str());
        return 1;
    }
    const std::string der = stwtest::ReadFileBytes(world.Issue("good"));
    if (!world.StartResponder() || !world.StartService()) {
        std::fprintf(stderr, "provider_bench: %s\n", world.error().c_str());
        return 1;
    }
    good_certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), der.size());
    CERT_REVOCATION_STATUS status{};
    // The first answer comes from the responder and fills the cache.
    if (good_certificate == nullptr || !CheckGood(&status)) {
        std::fprintf(stderr, "provider_bench: the first check failed (0x%08X)\n", status.dwError);
        return 1;
    }
    std::string why;
    ordinary_user = stwtest::EnsureTestUser(stwtest::kUserAlice, &why);
    if (ordinary_user)
        stwtest::PrepareHomeUnderRoot(*ordinary_user);
    else
        std::fprintf(stderr, "provider_bench: no ordinary user: %s\n", why.c_str());
    // A store changed within the last second is read again on every call (a file's times
    // cannot tell two writes within one tick apart). The stores, the account database and the
    // settings were all just written here; the timing starts once that second has passed, as
    // it has for any check on a machine whose stores are not being changed.
    std::this_thread::sleep_for(std::chrono::seconds(platform::crypt::kRecentChangeSeconds + 1));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CertFreeCertificateContext(good_certificate);
    world.StopService();
    return 0;
}
