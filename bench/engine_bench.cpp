// A validation answered from the response cache, and the system's basic-response verification
// beside OpenSSL's own OCSP_basic_verify on the same response and store. The PKI and the
// response come from the `openssl ca` and `openssl ocsp` commands through the test support.
#include <benchmark/benchmark.h>
#include <openssl/ocsp.h>

#include <memory>
#include <optional>

#include "common/cert/cert_lookup.h"
#include "common/settings/settings.h"
#include "engine/validation/validation_startup.h"
#include "engine/validation/validator.h"
#include "ocspext/response_types.h"
#include "ocspext/verify_flags.h"
#include "platform/crypt/cert_store.h"
#include "platform/text.h"
#include "service/validation_host.h"
#include "service/validation_policy.h"
#include "tests/support/child_process.h"
#include "tests/support/ocsp_responder.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace {

using platform::crypt::Certificate;

// The service's host without a user: nothing is logged, no CRL is loaded.
class BenchHost : public service::StoreValidationHost {
  public:
    // The base host gets a null user.
    BenchHost() : StoreValidationHost(nullptr) {}
    // No CRL is ever found, so revocation answers come from OCSP only.
    std::shared_ptr<engine::CRLIndex> FindLoadedCRL(const std::string&) override { return nullptr; }
    void Log(engine::MessageClass, uint32_t, const std::vector<engine::LogArgument>&) override {}
    bool Logs(engine::MessageClass) override { return false; }
    bool LogsFullBodies() override { return false; }
    void ResponderCertificateValidated(const Certificate&,
                                       const engine::ValidationResult&) override {}
};

// Reads an issued certificate's DER file and parses it; .value() requires the parse to succeed.
Certificate Load(const stwtest::IssuedCert& cert) {
    std::string der = stwtest::ReadFileBytes(cert.der);
    return Certificate::FromDer(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()))
        .value();
}

// Members are destroyed in reverse order, so `root` goes last, after everything built under it.
// The optionals are filled only once `root` exists.
struct Fixture {
    stwtest::TempRoot root;
    std::optional<stwtest::TestCa> ca;
    std::optional<stwtest::IssuedCert> leaf;
    std::optional<stwtest::IssuedCert> signer;
    std::optional<Certificate> leaf_cert;
    std::optional<Certificate> ca_cert;
    std::unique_ptr<settings::Settings> settings;
    BenchHost host;
    // Holds the response cache that the priming validation in Pki() fills.
    engine::Validator validator;
    // Stays null when the saved response cannot be parsed.
    platform::crypt::OcspBasicPtr basic;
    platform::crypt::X509StorePtr store;
};

Fixture& Pki() {
    // Destroyed at exit, which removes the temporary root.
    static Fixture fixture;
    // Runs once, after `fixture` is constructed; later calls return the same object.
    static Fixture* ready = [] {
        Fixture* f = &fixture;
        // Done before any validation below.
        engine::InitializeValidation();
        f->ca.emplace(stwtest::TestCa::CreateRoot(f->root / "ca", "/CN=Bench Root/O=Stellwick"));
        stwtest::CertSpec spec;
        spec.subject = "/CN=Bench Leaf/O=Stellwick";
        f->leaf = f->ca->Issue("leaf", spec);
        spec.subject = "/CN=Bench Responder/O=Stellwick";
        // The responder's certificate is marked for OCSP signing and no-check.
        spec.ocsp_signing = true;
        spec.ocsp_nocheck = true;
        f->signer = f->ca->Issue("responder", spec);
        f->leaf_cert = Load(*f->leaf);
        f->ca_cert = Load(f->ca->self());
        // The root CA goes into the machine's Root store, opened read-write.
        auto root_store = platform::crypt::CertStore::OpenSystem(
            u"Root", platform::crypt::StoreLocation::kLocalMachine,
            platform::crypt::StoreOpen::kReadWrite);
        root_store->Add(*f->ca_cert);

        // The responder is local to this lambda; only the priming validation and the openssl ocsp
        // command below use it.
        stwtest::OcspResponder responder;
        responder.Start(*f->ca, *f->signer);
        f->settings = std::make_unique<settings::Settings>();
        // AIA is off, and the only responder given is the one added for the CA's identity with the
        // local responder's URL.
        f->settings->SetEnableAIA(false);
        f->settings->Edit().AddResponder(common::MakeCertIdentity(u"", *f->ca_cert),
                                         platform::Utf8ToUtf16(responder.url()));
        // One validation over the network fills the cache.
        engine::ValidationResult result =
            f->validator
                .Validate({*f->leaf_cert, *f->ca_cert},
                          service::BuildValidationContext(f->settings->Snapshot()), f->host)
                .value_or(engine::ValidationResult{});
        // A failed priming is only reported; BM_ValidateFromCache then skips on its first
        // iteration.
        if (result.code != engine::kResultGood)
            std::fprintf(stderr, "priming validation failed: flags 0x%x\n", result.flags);

        auto response_file = f->root / "response.der";
        // -noverify skips openssl's own check; the DER response is saved for the two verify
        // benchmarks.
        stwtest::RunCommand({"openssl", "ocsp", "-issuer", f->ca->self().cert.string(), "-cert",
                             f->leaf->cert.string(), "-url", responder.url(), "-respout",
                             response_file.string(), "-noverify"});
        std::string der = stwtest::ReadFileBytes(response_file);
        // d2i advances the cursor; on bad data it returns null and `basic` stays null.
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
        platform::crypt::OcspResponsePtr response(
            d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size())));
        if (response)
            f->basic.reset(OCSP_response_get1_basic(response.get()));
        // The store holds only the CA certificate. The const_cast is needed because
        // X509_STORE_add_cert takes a non-const pointer.
        f->store.reset(X509_STORE_new());
        X509_STORE_add_cert(f->store.get(), const_cast<X509*>(f->ca_cert->x509()));
        return f;
    }();
    return *ready;
}

// As the service answers a request: the policy read from the snapshot, then the validation.
void BM_ValidateFromCache(benchmark::State& state) {
    Fixture& f = Pki();
    // Taken once, so the loop times BuildValidationContext and Validate only.
    const settings::SettingsSnapshot snapshot = f.settings->Snapshot();
    for (auto _ : state) {
        std::optional<engine::ValidationResult> result = f.validator.Validate(
            {*f.leaf_cert, *f.ca_cert}, service::BuildValidationContext(snapshot), f.host);
        // Requiring kFromCache keeps an answer fetched from the network from passing as a cached
        // one.
        if (!result || result->code != engine::kResultGood ||
            (result->flags & engine::result_flags::kFromCache) == 0) {
            state.SkipWithError("not answered from the cache");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ValidateFromCache);

void BM_SystemBasicVerify(benchmark::State& state) {
    Fixture& f = Pki();
    for (auto _ : state) {
        // No extra certificates and policy flags 0, matching the OpenSSL call below.
        int verified = ocspext::VerifyBasicResponse(f.basic.get(), nullptr, f.store.get(),
                                                    ocspext::PolicyFlags(0));
        if (verified != 1) {
            state.SkipWithError("not verified");
            break;
        }
    }
}
BENCHMARK(BM_SystemBasicVerify);

void BM_OpensslBasicVerify(benchmark::State& state) {
    Fixture& f = Pki();
    for (auto _ : state) {
        // Flags 0, the same store and the same response as the system call above.
        int verified = ::OCSP_basic_verify(f.basic.get(), nullptr, f.store.get(), 0);
        if (verified != 1) {
            state.SkipWithError("not verified");
            break;
        }
    }
}
BENCHMARK(BM_OpensslBasicVerify);

}  // namespace

BENCHMARK_MAIN();
