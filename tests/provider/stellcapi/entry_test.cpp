// The provider's export called directly, as a host program's dispatcher calls it: what it
// writes into the caller's status block, and how it treats arguments it must not trust.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/crypt/revocation_api.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "provider/stellcapi/usage_counter.h"
#include "tests/provider/stellcapi/provider_world.h"

namespace {

// Every field but cbSize starts at this value, so any field that still holds it after a call was
// never written by the export.
constexpr DWORD kSentinel = 0xA5A5A5A5;

// Each test gets a prepared world, the built provider loaded straight with dlopen and its export
// resolved, and a context for a "good" certificate; TearDown closes the library only when a test
// has not already closed it and set library_ to null.
class ProviderEntryTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        ASSERT_TRUE(world_.Prepare(root_)) << world_.error();
        // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at the
        // first call; RTLD_LOCAL keeps the provider's symbols out of the global namespace.
        library_ = dlopen(stwtest::BuildTool("provider/stellcapi/libstellcapi.so").c_str(),
                          RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<PFN_CERT_DLL_VERIFY_REVOCATION>(
            dlsym(library_, "CertDllVerifyRevocation"));
        ASSERT_NE(entry_, nullptr);
        // Issue writes the certificate's DER into the shared folder and returns its path; those
        // bytes become the context every test checks.
        const std::string der = stwtest::ReadFileBytes(world_.Issue("good"));
        good_ = CertCreateCertificateContext(X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), der.size());
        ASSERT_NE(good_, nullptr);
    }
    void TearDown() override {
        world_.StopService();
        CertFreeCertificateContext(good_);
        if (library_ != nullptr)
            dlclose(library_);
    }
    void StartAll() {
        ASSERT_TRUE(world_.StartResponder()) << world_.error();
        ASSERT_TRUE(world_.StartService()) << world_.error();
    }
    // cbSize is the size the caller claims, and the five fields after it all get the sentinel. The
    // fields are six 4-byte values (cbSize, dwIndex, dwError, dwReason, fHasFreshnessTime,
    // dwFreshnessTime), so 24 is the full block.
    static CERT_REVOCATION_STATUS Block(DWORD size) {
        return CERT_REVOCATION_STATUS{
            size, kSentinel, kSentinel, kSentinel, static_cast<BOOL>(kSentinel), kSentinel};
    }

    stwtest::TempRoot root_;
    stwtest::ProviderWorld world_;
    void* library_ = nullptr;
    PFN_CERT_DLL_VERIFY_REVOCATION entry_ = nullptr;
    PCCERT_CONTEXT good_ = nullptr;
};

TEST_F(ProviderEntryTest, WritesNoFieldBeyondTheCallersSize) {
    StartAll();
    // The export takes the contexts as void*, and its signature is not const, so the const context
    // is cast.
    void* contexts[] = {const_cast<CERT_CONTEXT*>(good_)};
    auto full = Block(24);
    EXPECT_TRUE(
        entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr, &full));
    EXPECT_EQ(full.dwError, 0u);
    EXPECT_EQ(full.dwIndex, 0u);
    EXPECT_EQ(full.fHasFreshnessTime, TRUE);
    // 16 and 20 bytes hold no freshness pair; a good answer leaves those bytes alone.
    for (DWORD size : {16u, 20u}) {
        // With 20 bytes, fHasFreshnessTime at offset 16 fits but dwFreshnessTime at offset 20 does
        // not, so the pair is written only when both fit; with 16, neither fits.
        auto block = Block(size);
        EXPECT_TRUE(entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr,
                           &block));
        EXPECT_EQ(block.dwError, 0u);
        EXPECT_EQ(static_cast<DWORD>(block.fHasFreshnessTime), kSentinel) << size;
        EXPECT_EQ(block.dwFreshnessTime, kSentinel) << size;
    }
    // Below 16 bytes the block is refused; dwError is set only where the block reaches it.
    auto short_block = Block(12);
    // With 12 bytes, dwError at offset 8 fits but dwReason at offset 12 does not, so only
    // E_INVALIDARG appears and dwReason keeps the sentinel.
    EXPECT_FALSE(entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr,
                        &short_block));
    EXPECT_EQ(short_block.dwError, E_INVALIDARG);
    EXPECT_EQ(short_block.dwReason, kSentinel);
    // With 8 bytes, dwError at offset 8 lies past the end, so neither dwIndex nor dwError may be
    // touched.
    auto tiny_block = Block(8);
    EXPECT_FALSE(entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr,
                        &tiny_block));
    EXPECT_EQ(tiny_block.dwIndex, kSentinel);
    EXPECT_EQ(tiny_block.dwError, kSentinel);
    // With no block at all, the return value is the only report.
    EXPECT_FALSE(
        entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr, nullptr));
}

// Zero contexts with a null list is success with "no check" at index 0. A null list with a count
// is refused. A hole is reported at its own index. A type this provider does not know is answered
// "no check" before the list is looked at.
TEST_F(ProviderEntryTest, RefusesMissingContextsAndAnswersAnEmptyListAsDone) {
    StartAll();
    auto block = Block(24);
    EXPECT_TRUE(
        entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 0, nullptr, 0, nullptr, &block));
    EXPECT_EQ(block.dwError, CRYPT_E_NO_REVOCATION_CHECK) << "nothing was asked";
    EXPECT_EQ(block.dwIndex, 0u);

    block = Block(24);
    EXPECT_FALSE(
        entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 2, nullptr, 0, nullptr, &block));
    EXPECT_EQ(block.dwError, E_INVALIDARG);

    void* with_hole[] = {const_cast<CERT_CONTEXT*>(good_), nullptr};
    block = Block(24);
    EXPECT_FALSE(
        entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 2, with_hole, 0, nullptr, &block));
    EXPECT_EQ(block.dwError, E_INVALIDARG);
    EXPECT_EQ(block.dwIndex, 1u) << "the first was answered, the second is the bad one";

    block = Block(24);
    EXPECT_FALSE(
        entry_(X509_ASN_ENCODING, STWK_USER_REVOCATION_TYPE, 1, nullptr, 0, nullptr, &block));
    EXPECT_EQ(block.dwError, E_INVALIDARG);

    block = Block(24);
    // Type 7 with the list that has a hole: the answer is "no check", not E_INVALIDARG, so the
    // type is decided before any context is read.
    EXPECT_FALSE(entry_(X509_ASN_ENCODING, 7, 1, with_hole, 0, nullptr, &block));
    EXPECT_EQ(block.dwError, CRYPT_E_NO_REVOCATION_CHECK) << "an unknown revocation type";
}

// The fixture's dlopen has loaded one copy, so the session counter, found by its name and this
// thread's effective uid, reads 1 in its first byte. Closing that copy takes it to 0.
TEST_F(ProviderEntryTest, TheUsageCounterCountsTheLoadedCopy) {
    platform::ErrorCode error = 0;
    auto counter = platform::SharedMemory::Open(provider::kUsageCounterName,
                                                platform::ThreadEffectiveUid(), &error);
    ASSERT_NE(counter, nullptr) << "loading the provider makes the session counter: " << error;
    uint8_t count[4] = {};
    ASSERT_TRUE(counter->Read(0, count));
    EXPECT_EQ(count[0], 1);
    dlclose(library_);
    library_ = nullptr;
    ASSERT_TRUE(counter->Read(0, count));
    EXPECT_EQ(count[0], 0) << "unloading gives the count back";
}

// Whether a library at `path` is mapped into this process.
bool Mapped(const std::string& path) {
    // Each line of /proc/self/maps ends with the mapped file's path, so a suffix match finds the
    // library. The size test keeps compare from getting a start past the line's end, which would
    // throw std::out_of_range.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    }
    return false;
}

// A program that loads the provider, checks through it and unloads it gets its memory back,
// and can load it again; what a check leaves behind (kept settings, registry connections, the
// search stores) goes with the library.
TEST_F(ProviderEntryTest, ACopyThatWasUsedUnloadsAndLoadsAgain) {
    // Round 0 uses the fixture's copy and closes it. Round 1 loads the same path again, so the
    // second round proves that a copy unmapped after use can be loaded and used once more.
    StartAll();
    const std::string path = stwtest::BuildTool("provider/stellcapi/libstellcapi.so");
    void* contexts[] = {const_cast<CERT_CONTEXT*>(good_)};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (library_ == nullptr) {
            library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library_, nullptr) << dlerror();
            entry_ = reinterpret_cast<PFN_CERT_DLL_VERIFY_REVOCATION>(
                dlsym(library_, "CertDllVerifyRevocation"));
            ASSERT_NE(entry_, nullptr);
        }
        auto block = Block(24);
        EXPECT_TRUE(entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr,
                           &block));
        EXPECT_EQ(block.dwError, 0u);
        // A check on another thread leaves that thread's registry connections behind it.
        std::thread other([&] {
            auto on_thread = Block(24);
            EXPECT_TRUE(entry_(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0,
                               nullptr, &on_thread));
        });
        // The thread is joined before dlclose, so no provider code is still running when the
        // library is unloaded.
        other.join();
        // Checking that it is mapped first means the later false result comes from the unload, not
        // from a path that never matched any line.
        ASSERT_TRUE(Mapped(path));
        ASSERT_EQ(dlclose(library_), 0);
        library_ = nullptr;
        EXPECT_FALSE(Mapped(path)) << "the provider stays mapped after its last dlclose";
    }
    // Nothing the provider registered with the process (fork handlers) outlives it.
    EXPECT_EQ(stwtest::RunCommand({"/bin/true"}).exit_code, 0);
}

}  // namespace
