/*
 * Checks how the identity layer maps numeric uids to account names, SID-style text and
 * administrator status, and how it finds accounts by name, with the host part compared without
 * case. Folders and home directories are derived from the TempRoot in force and from the account's
 * passwd entry. An AccountLookupScope keeps its answers until it ends, nested scopes included, and
 * a look-up made after it sees the root in force at that time. The last test asks for the audit
 * session of this process and of a pid that does not exist.
 */
#include "platform/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "platform/folders.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

TEST(Identity, SystemUserNamesAndSid) {
    EXPECT_EQ(platform::UserName(0), u"SYSTEM");
    EXPECT_EQ(platform::SidText(0), u"S-1-5-18");
    EXPECT_TRUE(platform::IsAdministrator(0));
    // The look-up by the lower-case "system" finds uid 0, so this name matches regardless of case.
    auto system = platform::AccountByUserName(u"system");
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->uid, 0u);
}

TEST(Identity, NormalAndAdministratorUsers) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(admin, stwtest::kUserAdmin);
    const std::u16string name = platform::UserName(alice.uid);
    // Other accounts are named as the host name, a backslash and the passwd name.
    EXPECT_EQ(name, platform::HostName() + u"\\stwk-alice");
    EXPECT_EQ(platform::SidText(alice.uid),
              u"S-1-22-1-" + platform::ToU16(std::to_string(alice.uid)));
    std::u16string lower_host = name;
    // Only the characters before the first backslash are lower-cased, which leaves the user part
    // unchanged.
    for (size_t i = 0; i < lower_host.find(u'\\'); ++i)
        lower_host[i] = platform::AsciiLower(lower_host[i]);
    auto back = platform::AccountByUserName(lower_host);
    ASSERT_TRUE(back.has_value()) << "the host part compares without case";
    EXPECT_EQ(back->uid, alice.uid);
    EXPECT_FALSE(platform::AccountByUserName(u"OTHERHOST\\stwk-alice").has_value());
    // The host-qualified "root" finds no account, since uid 0 is reported under the name checked
    // in the first test.
    EXPECT_FALSE(platform::AccountByUserName(platform::HostName() + u"\\root").has_value());
    EXPECT_FALSE(platform::IsAdministrator(alice.uid));
    EXPECT_TRUE(platform::IsAdministrator(admin.uid));
}

TEST(Folders, FollowTheRootAndThePasswdEntry) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    // These are fixed relative paths under the TempRoot, so constructing a TempRoot redirects
    // them.
    EXPECT_EQ(platform::CommonAppData(), root.path() / "var/lib/stellwick");
    EXPECT_EQ(platform::RuntimeDir(), root.path() / "run/stellwick");
    EXPECT_EQ(platform::SyslogSocketPath(), root.path() / "dev/log");
    // Per-user folders come from the account's home, which itself lies under the root.
    EXPECT_EQ(*platform::UserAppData(alice.uid), root.path() / "home/stwk-alice/.config");
    EXPECT_EQ(*platform::UserLocalAppData(alice.uid), root.path() / "home/stwk-alice/.local/share");
}

// The home an account reports follows the private root in force when it is looked up, which
// shows whether a look-up was made afresh.
TEST(Identity, AScopeLooksEachAccountUpOnce) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    // The first root is held by pointer so that it can be destroyed while the scope is still open.
    auto first_root = std::make_unique<stwtest::TempRoot>();
    const auto first_home = first_root->path() / "home/stwk-alice";
    {
        const platform::AccountLookupScope scope;
        EXPECT_EQ(platform::AccountByUid(alice.uid)->home, first_home);
        first_root.reset();
        stwtest::TempRoot second_root;
        // The first root is gone and a second is in force, yet the home is unchanged, so the scope
        // returned its kept answer instead of looking the account up again.
        EXPECT_EQ(platform::AccountByUid(alice.uid)->home, first_home) << "the scope's answer";
        {
            const platform::AccountLookupScope inner;
            EXPECT_EQ(platform::AccountByUid(alice.uid)->home, first_home)
                << "an inner scope keeps the outer one's answers";
        }
        // Inside a scope an unknown uid still gives no value.
        EXPECT_FALSE(platform::AccountByUid(999999999).has_value());
        EXPECT_EQ(platform::AccountByUid(alice.uid)->home, first_home);
    }
    stwtest::TempRoot third_root;
    EXPECT_EQ(platform::AccountByUid(alice.uid)->home, third_root.path() / "home/stwk-alice")
        << "once the scope is over, a look-up is made afresh";
}

TEST(Identity, AuditSessionOfThisProcess) {
    auto own = platform::AuditSessionId(getpid());
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(platform::AuditSessionId(999999999).has_value());
}

}  // namespace
