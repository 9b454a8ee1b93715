/*
 * Tests ProtectText and UnprotectText: machine-scope round trips with a root-owned key file,
 * unmarked values read as plain text, damaged values refused, per-user keys kept in the user's
 * home, and the machine key kept from other users. AsUser runs code under another identity on a
 * separate thread and joins it before returning, so lambdas may capture locals by reference.
 */
#include "platform/crypt/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/impersonation.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using platform::crypt::ProtectScope;
using platform::crypt::ProtectText;
using platform::crypt::UnprotectText;

// Contains non-ASCII letters, so the round trip covers more than ASCII.
constexpr std::u16string_view kSecret = u"pr\u00f6xy p@ss, w\u00f6rd";

// Runs `body` on a thread that acts as `uid`.
template <class Body>
void AsUser(uid_t uid, gid_t gid, Body body) {
    std::thread worker([&] {
        platform::Impersonation as(uid, gid);
        // A failed ASSERT here returns only from the lambda; body is skipped, but the test goes on
        // after the join.
        ASSERT_TRUE(as.ok());
        body();
    });
    worker.join();
}

class DataProtectionTest : public ::testing::Test {
  protected:
    stwtest::TempRoot root_;
};

TEST_F(DataProtectionTest, MachineScopeRoundTripWithoutClearText) {
    STWK_REQUIRE_ROOT();
    auto stored = ProtectText(ProtectScope::kMachine, kSecret);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_TRUE(platform::crypt::IsProtectedText(*stored));
    // No part of the plain text shows in the stored value.
    EXPECT_EQ(stored->find(u"w\u00f6rd"), std::u16string::npos);
    auto again = ProtectText(ProtectScope::kMachine, kSecret);
    EXPECT_NE(*again, *stored);  // a fresh nonce each time

    auto read = UnprotectText(*stored);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->text, kSecret);
    EXPECT_FALSE(read->was_plain);

    struct stat st {};
    std::filesystem::path key = root_ / "etc/stellwick/protect/machine.key";
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    // A 32-byte key file owned by root with mode 0600, in a folder with mode 0700.
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto empty = ProtectText(ProtectScope::kMachine, u"");
    ASSERT_TRUE(empty.ok());
    // An empty secret round-trips too.
    EXPECT_EQ(UnprotectText(*empty)->text, u"");
}

TEST_F(DataProtectionTest, UnmarkedValueIsOldPlainText) {
    auto read = UnprotectText(u"old plain password");
    ASSERT_TRUE(read.ok());
    // A value without the protected mark is returned unchanged, with was_plain set.
    EXPECT_TRUE(read->was_plain);
    EXPECT_EQ(read->text, u"old plain password");
}

TEST_F(DataProtectionTest, DamagedValuesAreRefused) {
    STWK_REQUIRE_ROOT();
    auto stored = ProtectText(ProtectScope::kMachine, kSecret);
    ASSERT_TRUE(stored.ok());
    std::u16string mark(platform::crypt::kProtectedMark);
    std::u16string flipped = *stored;
    // Changes one character 20 positions past the mark; the next edit changes the character right
    // after the mark.
    flipped[mark.size() + 20] = flipped[mark.size() + 20] == u'A' ? u'B' : u'A';
    std::u16string wrong_scope = *stored;
    wrong_scope[mark.size() + 1] = wrong_scope[mark.size() + 1] == u'C' ? u'D' : u'C';
    for (const std::u16string& bad : {flipped, wrong_scope, stored->substr(0, stored->size() - 4),
                                      mark, mark + u"!!!!", mark + u"AAAA", mark + u"abc"}) {
        auto read = UnprotectText(bad);
        EXPECT_FALSE(read.ok());
        // Tampering, truncation, the bare mark and too-short or invalid payloads all give
        // kNteBadData.
        EXPECT_EQ(read.error(), platform::crypt::kNteBadData) << platform::Utf16ToUtf8(bad);
    }
}

TEST_F(DataProtectionTest, UserScopeKeyBelongsToTheUser) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    std::filesystem::path alice_home = stwtest::PrepareHomeUnderRoot(alice);
    stwtest::PrepareHomeUnderRoot(bob);
    std::u16string stored;
    AsUser(alice.uid, alice.gid, [&] {
        // The first current-user protect creates alice's key file in her home.
        auto protected_text = ProtectText(ProtectScope::kCurrentUser, kSecret);
        ASSERT_TRUE(protected_text.ok()) << protected_text.error();
        stored = *protected_text;
        EXPECT_EQ(UnprotectText(stored)->text, kSecret);
    });
    struct stat st {};
    std::filesystem::path key = alice_home / ".config/Tallowmere/Stellwick/protect.key";
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    // The key belongs to alice and only she can read or write it (0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    AsUser(bob.uid, bob.gid, [&] {
        // Bob has no key: the value stays unreadable for him, and unchanged.
        EXPECT_EQ(UnprotectText(stored).error(), platform::crypt::kNteBadKeyset);
        // With a key of his own it still does not open.
        ASSERT_TRUE(ProtectText(ProtectScope::kCurrentUser, u"bob's").ok());
        EXPECT_EQ(UnprotectText(stored).error(), platform::crypt::kNteBadData);
    });
}

TEST_F(DataProtectionTest, MachineKeyIsRootsOnly) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    AsUser(alice.uid, alice.gid, [&] {
        // A non-root user cannot create or use the machine key.
        EXPECT_EQ(ProtectText(ProtectScope::kMachine, kSecret).error(),
                  platform::kErrorAccessDenied);
    });
    auto stored = ProtectText(ProtectScope::kMachine, kSecret);
    ASSERT_TRUE(stored.ok());
    AsUser(alice.uid, alice.gid,
           [&] { EXPECT_EQ(UnprotectText(*stored).error(), platform::kErrorAccessDenied); });
}

}  // namespace
