/*
 * Tests the user and folder helpers. The system user name is matched exactly. Root reports itself
 * as SYSTEM and as an administrator. A thread impersonating another user sees a host-qualified
 * login, no administrator rights and that user's home as its profile folder. The folder tests
 * check that the common and system profile folders exist below the temporary root, and that
 * CreateDirectoryTree makes parents, accepts an existing tree and fails where a file is in the
 * way.
 */
#include "common/helpers/user_helpers.h"

#include <gtest/gtest.h>

#include "common/helpers/folder_helpers.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

// The comparison is case-sensitive, and a name qualified with a host does not count.
TEST(UserHelpers, SystemUserIsExactlySystem) {
    EXPECT_TRUE(common::IsSystemUser(u"SYSTEM"));
    EXPECT_FALSE(common::IsSystemUser(u"System"));
    EXPECT_FALSE(common::IsSystemUser(u"HOST\\SYSTEM"));
    EXPECT_FALSE(common::IsSystemUser(u""));
}

TEST(UserHelpers, RootIsTheSystemUserAndAnAdministrator) {
    STWK_REQUIRE_ROOT();
    EXPECT_EQ(common::GetCurrentUserName(), u"SYSTEM");
    EXPECT_TRUE(common::IsUserAdministrator());
}

TEST(UserHelpers, AnotherUserIsNamedHostBackslashLogin) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    const auto home = stwtest::PrepareHomeUnderRoot(alice);
    ASSERT_FALSE(home.empty());
    // The name, rights and profile folder below are read while the calling thread acts as alice.
    platform::Impersonation as_alice(alice.uid);
    ASSERT_TRUE(as_alice.ok());
    EXPECT_EQ(common::GetCurrentUserName(), platform::HostName() + u"\\stwk-alice");
    EXPECT_FALSE(common::IsUserAdministrator());
    EXPECT_EQ(common::GetUserProfileDir(), home);
}

TEST(FolderHelpers, FoldersAreBelowTheRootAndCreated) {
    STWK_REQUIRE_ROOT();
    stwtest::TempRoot root;
    const auto common_dir = common::GetCommonAppDataDir();
    ASSERT_TRUE(common_dir);
    EXPECT_EQ(*common_dir, platform::CommonAppData());
    EXPECT_TRUE(std::filesystem::is_directory(*common_dir));

    const auto system_profile = common::GetSystemProfileDir();
    ASSERT_TRUE(system_profile);
    EXPECT_EQ(*system_profile, platform::ProfileFolder(0));
    EXPECT_TRUE(std::filesystem::is_directory(*system_profile));
    // rfind at position 0 tests whether the profile path starts with the temporary root's path.
    EXPECT_EQ(system_profile->string().rfind(root.path().string(), 0), 0u);
}

TEST(FolderHelpers, CreateDirectoryTreeMakesParentsAndAcceptsExisting) {
    stwtest::TempRoot root;
    const auto deep = root / "a/b/c";
    EXPECT_TRUE(common::CreateDirectoryTree(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(common::CreateDirectoryTree(deep));
    stwtest::WriteFileBytes(root / "file", "x");
    // A regular file at the target path makes the call fail instead of being taken as an existing
    // tree.
    EXPECT_FALSE(common::CreateDirectoryTree(root / "file"));
}

}  // namespace
