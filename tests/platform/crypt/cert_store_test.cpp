/*
 * Tests CertStore stores kept as folders of certificate files under a temporary root. The cases
 * cover adding and reopening in thumbprint order, the open rules for missing stores, bad names and
 * read-only access, and skipping unreadable files while listing them as problems. They also cover
 * how the Root store merges the system trust bundle, subject and issuer lookup in memory stores,
 * and the home-folder location of the current-user store. Each test builds its own root and PKI,
 * so no files carry over between tests.
 */
#include "platform/crypt/cert_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/impersonation.h"
#include "platform/text.h"
#include "tests/platform/crypt/crypt_test_pki.h"
#include "tests/support/test_users.h"

namespace {

using platform::crypt::Certificate;
using platform::crypt::CertStore;
using platform::crypt::StoreLocation;
using platform::crypt::StoreOpen;
using stwtest::LoadCertificate;

class CertStoreTest : public ::testing::Test {
  protected:
    // kReadWrite opens the store and, as the first test relies on, creates it when it does not
    // exist yet.
    CertStore OpenWritable(std::u16string_view name, StoreLocation location) {
        auto store = CertStore::OpenSystem(name, location, StoreOpen::kReadWrite);
        EXPECT_TRUE(store.ok()) << store.error();
        return *store;
    }
    CertStore OpenExisting(std::u16string_view name, StoreLocation location) {
        auto store = CertStore::OpenSystem(name, location, StoreOpen::kReadOnlyExisting);
        EXPECT_TRUE(store.ok()) << store.error();
        // After a failed open an empty memory store is returned so the calling test keeps running;
        // the EXPECT above has already recorded the failure.
        return store ? *store : CertStore::Memory();
    }
    std::filesystem::path MachineFolder(const std::string& name) {
        // Folder inside the temporary root where the machine-scope store of this name keeps its
        // files, as the checks below read it.
        return root_ / ("etc/stellwick/certstores/" + name);
    }

    // Declared before pki_ so the root exists when pki_ is built inside it, members being
    // initialized in declaration order.
    stwtest::TempRoot root_;
    stwtest::CryptPki pki_{root_ / "pki"};
};

TEST_F(CertStoreTest, AddedCertificatesPersistInStableOrder) {
    Certificate ca = LoadCertificate(pki_.root->self().der);
    Certificate leaf = LoadCertificate(pki_.leaf.der);
    Certificate other = LoadCertificate(pki_.other_leaf.der);
    CertStore store = OpenWritable(u"CA", StoreLocation::kLocalMachine);
    for (const auto& cert : {leaf, ca, other})
        ASSERT_TRUE(store.Add(cert).ok());
    // Use-existing: adding again returns the stored one and writes nothing new.
    auto again = store.Add(leaf);
    ASSERT_TRUE(again.ok());
    // The returned certificate carries the file it was stored in.
    EXPECT_FALSE(again->origin().empty());
    EXPECT_EQ(store.Certificates().size(), 3u);
    // Three files for four Add calls: the repeated leaf wrote nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(MachineFolder("CA")),
                            std::filesystem::directory_iterator()),
              3);

    // Reopened: the files in name (thumbprint) order, the same every time.
    std::vector<std::string> expected;
    for (const auto& cert : {leaf, ca, other})
        expected.push_back(stwtest::ToHex(cert.Thumbprint()));
    std::sort(expected.begin(), expected.end());
    // Two rounds show that the order is the same on each open, and the lower-case name u"ca" opens
    // the store created as u"CA".
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> listed;
        for (const auto& cert : OpenExisting(u"ca", StoreLocation::kLocalMachine).Certificates())
            listed.push_back(stwtest::ToHex(cert.Thumbprint()));
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(CertStoreTest, OpenRulesForMissingStoresAndBadNames) {
    auto missing =
        CertStore::OpenSystem(u"CA", StoreLocation::kLocalMachine, StoreOpen::kReadOnlyExisting);
    // On a fresh root no CA store exists, and kReadOnlyExisting does not create one.
    EXPECT_EQ(missing.error(), platform::kErrorFileNotFound);
    for (auto location : platform::crypt::kSearchLocations) {
        // Only these two locations are expected to open; every other search location fails, even
        // for Root.
        if (location == StoreLocation::kLocalMachine || location == StoreLocation::kCurrentUser)
            continue;
        EXPECT_FALSE(CertStore::OpenSystem(u"Root", location, StoreOpen::kReadOnlyExisting).ok());
    }
    // Empty names, path separators of either kind, ".." and a leading dot are all refused with the
    // same error.
    for (std::u16string_view bad : {u"", u"../CA", u"a/b", u".hidden", u"x\\y"}) {
        EXPECT_EQ(
            CertStore::OpenSystem(bad, StoreLocation::kLocalMachine, StoreOpen::kReadWrite).error(),
            platform::kErrorInvalidParameter);
    }
    // A read-only store refuses additions.
    OpenWritable(u"Trust", StoreLocation::kLocalMachine).Add(LoadCertificate(pki_.leaf.der));
    auto read_only = OpenExisting(u"Trust", StoreLocation::kLocalMachine);
    EXPECT_EQ(read_only.Add(LoadCertificate(pki_.other_leaf.der)).error(),
              platform::kErrorAccessDenied);
}

TEST_F(CertStoreTest, GarbageFilesAreReportedAndSkipped) {
    std::filesystem::path folder = MachineFolder("CA");
    // The numeric prefixes fix the listing order, and so the order of both certificates and
    // problems.
    stwtest::WriteFileBytes(folder / "0-garbage.cer", "this is not a certificate");
    stwtest::WriteFileBytes(folder / "1-empty.cer", "");
    std::string der = stwtest::ReadFileBytes(pki_.leaf.der);
    stwtest::WriteFileBytes(folder / "2-truncated.cer", der.substr(0, der.size() / 2));
    stwtest::WriteFileBytes(folder / "3-bad.pem",
                            "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    stwtest::WriteFileBytes(folder / "4-leaf.cer", der);
    stwtest::WriteFileBytes(folder / "5-root.pem", stwtest::ReadFileBytes(pki_.root->self().cert));
    std::filesystem::create_directory(folder / "6-folder");
    // The link points at a valid certificate, but it is still reported, like the folder, rather
    // than loaded.
    std::filesystem::create_symlink(pki_.other_leaf.der, folder / "7-link.cer");

    CertStore store = OpenExisting(u"CA", StoreLocation::kLocalMachine);
    auto certs = store.Certificates();
    // Two survive: the DER leaf in a .cer file and the PEM root in a .pem file, so both encodings
    // load.
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_TRUE(certs[0].SameAs(LoadCertificate(pki_.leaf.der)));
    EXPECT_TRUE(certs[1].SameAs(LoadCertificate(pki_.root->self().der)));
    std::vector<std::string> problems;
    for (const auto& problem : store.Problems()) {
        problems.push_back(problem.file.filename().string());
        EXPECT_NE(problem.error, platform::kErrorSuccess);
    }
    // Each skipped entry is reported by file name with a nonzero error.
    EXPECT_EQ(problems, (std::vector<std::string>{"0-garbage.cer", "1-empty.cer", "2-truncated.cer",
                                                  "3-bad.pem", "6-folder", "7-link.cer"}));
}

TEST_F(CertStoreTest, RootReadsTheSystemTrustBundle) {
    std::string bundle = stwtest::ReadFileBytes(pki_.other_leaf.cert) +
                         stwtest::ReadFileBytes(pki_.root->self().cert);
    stwtest::WriteFileBytes(root_ / "etc/ssl/certs/ca-certificates.crt", bundle);
    // Root lists its own file first, then the bundle's certificates in bundle order, a leaf
    // included.
    OpenWritable(u"Root", StoreLocation::kLocalMachine)
        .Add(LoadCertificate(pki_.intermediate->self().der));

    auto certs = OpenExisting(u"Root", StoreLocation::kLocalMachine).Certificates();
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_TRUE(certs[0].SameAs(LoadCertificate(pki_.intermediate->self().der)));
    EXPECT_TRUE(certs[1].SameAs(LoadCertificate(pki_.other_leaf.der)));
    EXPECT_TRUE(certs[2].SameAs(LoadCertificate(pki_.root->self().der)));
    // AuthRoot gets the two bundle certificates but not the file added to Root.
    EXPECT_EQ(OpenExisting(u"AuthRoot", StoreLocation::kLocalMachine).Certificates().size(), 2u);
    // CA neither gets the bundle nor exists, since nothing created it.
    EXPECT_FALSE(
        CertStore::OpenSystem(u"CA", StoreLocation::kLocalMachine, StoreOpen::kReadOnlyExisting)
            .ok());
}

TEST_F(CertStoreTest, FindBySubjectStringIgnoresCase) {
    CertStore store = CertStore::Memory();
    for (const auto& file :
         {pki_.root->self().der, pki_.leaf.der, pki_.responder.der, pki_.other_leaf.der})
        store.Add(LoadCertificate(file));
    // Matching is by substring, ignoring case: u"lEAF" finds "Leaf One" and "Other Leaf", in the
    // order they were added.
    auto found = store.FindBySubjectString(u"lEAF");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].SameAs(LoadCertificate(pki_.leaf.der)));
    EXPECT_TRUE(found[1].SameAs(LoadCertificate(pki_.other_leaf.der)));
    // All four subjects share the organisation "Stellwick Test".
    EXPECT_EQ(store.FindBySubjectString(u"stellwick test").size(), 4u);
    EXPECT_EQ(store.FindBySubjectString(u"TEST RESPONDER").size(), 1u);
    // The whole phrase must match in one run, so only "Leaf One" hits.
    EXPECT_EQ(store.FindBySubjectString(u"Leaf One").size(), 1u);
    EXPECT_TRUE(store.FindBySubjectString(u"nobody").empty());
}

TEST_F(CertStoreTest, FindIssuerOfFollowsTheAuthorityKeyId) {
    // The expired copy of the root has the root's subject but another key; it comes first.
    CertStore store = CertStore::Memory();
    for (const auto& file :
         {pki_.expired_root->self().der, pki_.root->self().der, pki_.intermediate->self().der})
        store.Add(LoadCertificate(file));
    // The expired copy is stored first and matches other_leaf's issuer name, yet the root with the
    // matching key is returned.
    auto issuer = store.FindIssuerOf(LoadCertificate(pki_.other_leaf.der));
    ASSERT_TRUE(issuer.has_value());
    EXPECT_TRUE(issuer->SameAs(LoadCertificate(pki_.root->self().der)));
    auto responder_issuer = store.FindIssuerOf(LoadCertificate(pki_.responder.der));
    ASSERT_TRUE(responder_issuer.has_value());
    // The responder was issued by the root as well.
    EXPECT_TRUE(responder_issuer->SameAs(LoadCertificate(pki_.root->self().der)));
    auto leaf_issuer = store.FindIssuerOf(LoadCertificate(pki_.leaf.der));
    ASSERT_TRUE(leaf_issuer.has_value());
    EXPECT_TRUE(leaf_issuer->SameAs(LoadCertificate(pki_.intermediate->self().der)));
    // An empty store has no issuer to offer.
    EXPECT_FALSE(CertStore::Memory().FindIssuerOf(LoadCertificate(pki_.leaf.der)).has_value());
    // Without the right key only the name matches: not an issuer.
    CertStore only_copy = CertStore::Memory();
    only_copy.Add(LoadCertificate(pki_.expired_root->self().der));
    // A certificate that matches only by name does not count as the issuer.
    EXPECT_FALSE(only_copy.FindIssuerOf(LoadCertificate(pki_.other_leaf.der)).has_value());
}

TEST_F(CertStoreTest, CurrentUserIsTheThreadsEffectiveUser) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    std::filesystem::path home = stwtest::PrepareHomeUnderRoot(alice);
    Certificate leaf = LoadCertificate(pki_.leaf.der);
    // The impersonation lives only on this worker thread; the test thread keeps running as root.
    std::thread worker([&] {
        platform::Impersonation as_alice(alice.uid, alice.gid);
        ASSERT_TRUE(as_alice.ok());
        auto store =
            CertStore::OpenSystem(u"My", StoreLocation::kCurrentUser, StoreOpen::kReadWrite);
        ASSERT_TRUE(store.ok());
        auto added = store->Add(leaf);
        ASSERT_TRUE(added.ok()) << added.error();
        // The current-user store lives under the impersonated user's home, not root's.
        EXPECT_EQ(added->origin().parent_path(),
                  home / ".config/Tallowmere/Stellwick/certstores/My");
    });
    worker.join();
    struct stat st {};
    std::filesystem::path folder = home / ".config/Tallowmere/Stellwick/certstores/My";
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The folder created while impersonating belongs to alice and is closed to others (0700).
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // This thread is still root: its current-user store is root's, which is empty.
    EXPECT_FALSE(
        CertStore::OpenSystem(u"My", StoreLocation::kCurrentUser, StoreOpen::kReadOnlyExisting)
            .ok());
}

}  // namespace
