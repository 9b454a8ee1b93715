#include "platform/crypt/private_key.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <thread>

#include "platform/crypt/cert_store.h"
#include "platform/impersonation.h"
#include "tests/platform/crypt/crypt_test_pki.h"
#include "tests/support/test_users.h"

namespace {

using platform::crypt::AcquirePrivateKey;
using platform::crypt::Certificate;
using platform::crypt::CertStore;
using platform::crypt::EvpPkeyPtr;
using platform::crypt::StoreLocation;
using platform::crypt::StoreOpen;
using stwtest::LoadCertificate;

EvpPkeyPtr ReadKey(const std::filesystem::path& pem) {
    std::string text = stwtest::ReadFileBytes(pem);
    platform::crypt::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

class PrivateKeyTest : public ::testing::Test {
  protected:
    // The leaf in the machine's "My" store, its key beside it.
    Certificate StoreLeaf() {
        auto store =
            CertStore::OpenSystem(u"My", StoreLocation::kLocalMachine, StoreOpen::kReadWrite);
        EXPECT_TRUE(store.ok());
        auto stored = store->Add(LoadCertificate(pki_.leaf.der));
        EXPECT_TRUE(stored.ok());
        EXPECT_EQ(platform::crypt::StorePrivateKey(*stored, ReadKey(pki_.leaf.key).get()),
                  platform::kErrorSuccess);
        return *stored;
    }
    std::filesystem::path KeyFile(const Certificate& cert) {
        std::filesystem::path path = cert.origin();
        return path.replace_extension(".key");
    }

    stwtest::TempRoot root_;
    stwtest::CryptPki pki_{root_ / "pki"};
};

TEST_F(PrivateKeyTest, StoredKeyIsPrivateAndMatches) {
    Certificate stored = StoreLeaf();
    struct stat st {};
    ASSERT_EQ(stat(KeyFile(stored).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Found again through a fresh store, as the signing code does.
    auto reopened =
        CertStore::OpenSystem(u"My", StoreLocation::kLocalMachine, StoreOpen::kReadOnlyExisting);
    ASSERT_TRUE(reopened.ok());
    ASSERT_EQ(reopened->Certificates().size(), 1u);  // the .key file is no certificate
    EXPECT_TRUE(reopened->Problems().empty());
    auto key = AcquirePrivateKey(reopened->Certificates()[0], true);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(EVP_PKEY_eq(key->get(), ReadKey(pki_.leaf.key).get()), 1);
}

TEST_F(PrivateKeyTest, MismatchMissingAndGarbageKeys) {
    Certificate stored = StoreLeaf();
    stwtest::WriteFileBytes(KeyFile(stored), stwtest::ReadFileBytes(pki_.other_leaf.key));
    EXPECT_EQ(AcquirePrivateKey(stored, true).error(), platform::crypt::kNteBadPublicKey);
    EXPECT_TRUE(AcquirePrivateKey(stored, false).ok());

    stwtest::WriteFileBytes(KeyFile(stored), "-----BEGIN PRIVATE KEY-----\nnonsense\n");
    EXPECT_EQ(AcquirePrivateKey(stored, false).error(), platform::crypt::kNteBadKey);

    std::filesystem::remove(KeyFile(stored));
    EXPECT_EQ(AcquirePrivateKey(stored, true).error(), platform::crypt::kCryptENoKeyProperty);
    // A context that no store folder holds has no key.
    EXPECT_EQ(AcquirePrivateKey(LoadCertificate(pki_.leaf.der), true).error(),
              platform::crypt::kCryptENoKeyProperty);
    EXPECT_EQ(platform::crypt::StorePrivateKey(LoadCertificate(pki_.leaf.der),
                                               ReadKey(pki_.leaf.key).get()),
              platform::crypt::kEInvalidArg);
}

TEST_F(PrivateKeyTest, KeyIsReadWithTheThreadsRights) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    std::optional<Certificate> stored;
    EvpPkeyPtr key = ReadKey(pki_.leaf.key);
    std::thread as_alice([&] {
        platform::Impersonation alice_thread(alice.uid, alice.gid);
        ASSERT_TRUE(alice_thread.ok());
        auto store =
            CertStore::OpenSystem(u"My", StoreLocation::kCurrentUser, StoreOpen::kReadWrite);
        ASSERT_TRUE(store.ok());
        auto added = store->Add(LoadCertificate(pki_.leaf.der));
        ASSERT_TRUE(added.ok());
        ASSERT_EQ(platform::crypt::StorePrivateKey(*added, key.get()), platform::kErrorSuccess);
        stored = *added;
        EXPECT_TRUE(AcquirePrivateKey(*added, true).ok());
    });
    as_alice.join();
    ASSERT_TRUE(stored.has_value());
    struct stat st {};
    ASSERT_EQ(stat(KeyFile(*stored).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    std::thread as_bob([&] {
        platform::Impersonation bob_thread(bob.uid, bob.gid);
        ASSERT_TRUE(bob_thread.ok());
        EXPECT_EQ(AcquirePrivateKey(*stored, true).error(), platform::kErrorAccessDenied);
    });
    as_bob.join();
}

}  // namespace
