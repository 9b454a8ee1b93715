// Opening, verifying and indexing a CRL of a million revoked serials, a lookup in it, and the
// same file parsed by `openssl crl -noout` for comparison. The CRL is made here with the OpenSSL
// API: random 16-octet serials in random order, so the index has to sort. With
// STWK_BENCH_SAMPLES set to a folder, the CRL (bench.crl) and its issuer (issuer.pem) are left
// there for other programs to be measured on the same file; otherwise they go at exit.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/crl/crl_index.h"
#include "tests/engine/crl/crl_builder.h"

// The environment handed to posix_spawnp, so the openssl child runs with this process's
// environment.
extern char** environ;

namespace {

// Each revoked entry is one random serial; BM_OpenVerifyIndex checks that the opened index counts
// exactly this many.
constexpr int kRevoked = 1000000;
constexpr int kSerialOctets = 16;

// Built once by Crl(). The key and issuer are freed through their deleters. The serials stay in
// memory so BM_Lookup can draw listed ones. `size` is the DER length of the written CRL.
struct Fixture {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> issuer{nullptr, X509_free};
    std::vector<std::vector<uint8_t>> serials;
    std::filesystem::path path;
    uint64_t size = 0;
};

// The fixture is allocated with new and never deleted, so the atexit handler registered below can
// still read Crl().path at exit. The lambda runs only on the first call.
Fixture& Crl() {
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        // One 2048-bit RSA key both self-signs the issuer and signs the CRL.
        f->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
        f->issuer.reset(X509_new());
        X509* cert = f->issuer.get();
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Bench CA"), -1, -1, 0);
        // Issuer name equals subject name, so the certificate is self-issued.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, f->key.get());
        // A CA certificate as other CRL readers require one.
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is both issuer and subject of its own extensions.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (auto [extension_name, value] :
             {std::pair{"basicConstraints", "critical,CA:TRUE"},
              std::pair{"keyUsage", "critical,keyCertSign,cRLSign"}}) {
            std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
                X509V3_EXT_conf(nullptr, &ctx, extension_name, value), X509_EXTENSION_free);
            X509_add_ext(cert, extension.get(), -1);
        }
        // Valid from now for 86400 seconds, one day.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_sign(cert, f->key.get(), EVP_sha256());

        // A million vectors of 16 zero octets, each filled with random bytes next.
        f->serials.resize(kRevoked, std::vector<uint8_t>(kSerialOctets));
        for (auto& s : f->serials) {
            RAND_bytes(s.data(), kSerialOctets);
            // Clearing the top bit keeps the INTEGER positive, and setting the low bit keeps the
            // first octet nonzero. For example, 0xFF becomes 0x7F and 0x00 becomes 0x01. The first
            // octet is therefore always in 0x01..0x7F, so every serial encodes in exactly 16
            // octets.
            s[0] = static_cast<uint8_t>((s[0] & 0x7F) | 0x01);
        }
        const int64_t now = std::time(nullptr);
        // Signed with the issuer's key, with the times now and now + 86400.
        const auto der = stwtest::BuildSignedCrl(cert, f->key.get(), f->serials, now, now + 86400);
        const char* samples = std::getenv("STWK_BENCH_SAMPLES");
        const std::filesystem::path folder = samples != nullptr
                                                 ? std::filesystem::path(samples)
                                                 : std::filesystem::temp_directory_path();
        // Without a samples folder, a pid suffix keeps concurrent runs apart in the shared temp
        // folder, as in bench-4321.crl. With a folder, the name is exactly bench.crl.
        const std::string tag = samples != nullptr ? "" : "-" + std::to_string(::getpid());
        f->path = folder / ("bench" + tag + ".crl");
        // The temporary stream is flushed and closed at the end of this statement, before any
        // benchmark opens the file.
        std::ofstream(f->path, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()),
                   static_cast<std::streamsize>(der.size()));
        f->size = der.size();
        if (samples != nullptr) {
            std::unique_ptr<BIO, decltype(&BIO_free)> out(
                BIO_new_file((folder / "issuer.pem").c_str(), "w"), BIO_free);
            PEM_write_bio_X509(out.get(), cert);
        } else {
            // The lambda captures nothing, so it converts to the function pointer atexit takes.
            std::atexit([] { std::filesystem::remove(Crl().path); });
        }
        return f;
    }();
    return *fixture;
}

// Resident size is the second field of /proc/self/statm times the page size: 25000 pages × 4096
// gives 102400000 bytes. Returns 0 when the file cannot be opened or parsed.
uint64_t ResidentBytes() {
    long pages_total = 0, pages_resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
        pages_resident = 0;
    std::fclose(f);
    return static_cast<uint64_t>(pages_resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void BM_OpenVerifyIndex(benchmark::State& state) {
    Fixture& f = Crl();
    double worst_ratio = 0;
    for (auto _ : state) {
        // Measured per iteration; the previous iteration's index goes out of scope at the end of
        // the loop body.
        const uint64_t before = ResidentBytes();
        auto index = engine::CRLIndex::Open(f.path);
        if (!index || !index->VerifySignature(f.issuer.get()) ||
            index->Count() != static_cast<size_t>(kRevoked)) {
            state.SkipWithError("the CRL did not load");
            return;
        }
        const uint64_t after = ResidentBytes();
        // Growth over file size; 200 MB of growth for a 30 MB file gives 6.67. Only the largest
        // ratio is kept.
        worst_ratio = std::max(worst_ratio, static_cast<double>(after - before) / f.size);
        benchmark::DoNotOptimize(index);
    }
    state.counters["file_MB"] = static_cast<double>(f.size) / 1e6;
    state.counters["rss_over_file"] = worst_ratio;
}
BENCHMARK(BM_OpenVerifyIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration starts a new openssl process and waits for it, so process start-up is inside the
// timing.
void BM_OpensslCrlNoout(benchmark::State& state) {
    Fixture& f = Crl();
    const std::string path = f.path.string();
    for (auto _ : state) {
        const char* argv[] = {"openssl", "crl",        "-inform", "DER",
                              "-in",     path.c_str(), "-noout",  nullptr};
        pid_t pid;
        // posix_spawnp searches PATH for "openssl"; a nonzero return means the process never
        // started.
        if (posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            state.SkipWithError("openssl did not start");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A signal or a nonzero exit status ends the benchmark with an error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("openssl crl failed");
            return;
        }
    }
}
BENCHMARK(BM_OpensslCrlNoout)->Unit(benchmark::kMillisecond)->UseRealTime();

// The index is opened and verified once, outside the timed loop, so only Contains is timed.
void BM_Lookup(benchmark::State& state) {
    Fixture& f = Crl();
    auto index = engine::CRLIndex::Open(f.path);
    if (!index || !index->VerifySignature(f.issuer.get())) {
        state.SkipWithError("the CRL did not load");
        return;
    }
    // Half listed serials, half unlisted neighbours.
    std::vector<std::unique_ptr<X509, decltype(&X509_free)>> certs;
    // Fixed seed 1, so each run picks the same serials.
    std::mt19937 random(1);
    for (int i = 0; i < 1024; ++i) {
        std::vector<uint8_t> s = f.serials[random() % f.serials.size()];
        // Odd i flips bits of the last octet: 0x3C ^ 0x5A is 0x66. The result is a neighbour that
        // is unlikely to be listed, and its first octet keeps it positive.
        if (i % 2)
            s.back() ^= 0x5A;
        certs.emplace_back(X509_new(), X509_free);
        // X509_set_serialNumber stores a copy, so the BIGNUM and the ASN1_INTEGER are freed right
        // after.
        BIGNUM* bn = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        X509_set_serialNumber(certs.back().get(), serial);
        ASN1_INTEGER_free(serial);
        BN_free(bn);
    }
    const int64_t now = std::time(nullptr);
    size_t i = 0;
    for (auto _ : state) {
        // `i++ & 1023` cycles through the 1024 certificates, alternating listed and unlisted; at i
        // = 1024 it wraps back to 0.
        benchmark::DoNotOptimize(index->Contains(certs[i++ & 1023].get(), now));
    }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
