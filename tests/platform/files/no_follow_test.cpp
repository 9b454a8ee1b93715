// A user who owns a folder the system writes in can plant links and odd files at any name; the
// layer never reads, writes, makes or removes anything through them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "platform/files/file_read.h"
#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/files/mapped_file.h"
#include "platform/files/open_at.h"
#include "platform/files/remove_tree.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class NoFollowTest : public ::testing::Test {
  protected:
    // The secret file sits outside user/, and link points at it. folder-link is made before its
    // target elsewhere/ exists; that folder holds one file that removal must spare.
    void SetUp() override {
        stwtest::WriteFileBytes(secret_, "secret");
        fs::create_directories(root_ / "user");
        fs::create_symlink(secret_, root_ / "user" / "link");
        fs::create_symlink(root_ / "elsewhere", root_ / "user" / "folder-link");
        fs::create_directories(root_ / "elsewhere");
        stwtest::WriteFileBytes(root_ / "elsewhere" / "kept", "kept");
    }

    stwtest::TempRoot root_;
    fs::path secret_ = root_ / "secret";
};

TEST_F(NoFollowTest, ReadsRefuseALinkButAChosenPathFollowsIt) {
    const fs::path link = root_ / "user" / "link";
    // The plain reader and the mapping both refuse the link; only ReadChosenFile follows it to the
    // target's contents.
    EXPECT_FALSE(platform::ReadSmallFile(link, 1024).ok());
    EXPECT_FALSE(platform::MappedFile(link, 1024).IsOpen());
    auto chosen = platform::ReadChosenFile(link, 1024);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(*chosen, "secret");
}

TEST_F(NoFollowTest, ReadsRefuseWhatIsNoRegularFileOrTooLarge) {
    ASSERT_EQ(::mkfifo((root_ / "user" / "pipe").c_str(), 0600), 0);
    auto pipe = platform::ReadSmallFile(root_ / "user" / "pipe", 1024);
    EXPECT_EQ(pipe.error(), platform::kErrorInvalidData) << "a pipe is refused, not waited on";
    // The size limit is inclusive: the 6-byte secret fails with a limit of 5 and passes with 6,
    // both when reading and when mapping.
    EXPECT_EQ(platform::ReadSmallFile(secret_, 5).error(), platform::kErrorInvalidData);
    EXPECT_EQ(platform::ReadSmallFile(secret_, 6).value(), "secret");
    EXPECT_FALSE(platform::MappedFile(secret_, 5).IsOpen());
    EXPECT_EQ(platform::MappedFile(secret_, 6).Bytes().size(), 6u);
}

TEST_F(NoFollowTest, OpeningAndCreatingAtANameNeverGoThroughALink) {
    const platform::UniqueFd dir = platform::OpenFolder(root_ / "user");
    ASSERT_TRUE(dir.ok());
    // Opening an existing name for writing refuses the link while its target still exists.
    EXPECT_FALSE(platform::OpenFileAt(dir.get(), "link", O_WRONLY | O_APPEND).ok());
    // With the target gone the link dangles; creating at the name must fail rather than make
    // secret through it.
    fs::remove(secret_);
    EXPECT_FALSE(platform::CreateNewFileAt(dir.get(), "link", O_WRONLY, 0600).ok())
        << "a dangling link is something at the name";
    EXPECT_FALSE(fs::exists(secret_)) << "the link's target was made";
    // StatusAt describes the link itself, not its target.
    const auto link = platform::StatusAt(dir.get(), "link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, platform::FileKind::kLink);
}

TEST_F(NoFollowTest, FoldersBelowAreNotReachedThroughALink) {
    const fs::path relative = fs::path("folder-link") / "made";
    // folder-link is the first step of the path, with made still to be created; nothing may appear
    // in elsewhere/.
    EXPECT_FALSE(platform::OpenFoldersBelow(root_ / "user", relative, 0700).ok());
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "made"));
    fs::create_directories(root_ / "elsewhere" / "there" / "too");
    EXPECT_FALSE(platform::OpenFoldersBelow(root_ / "user", "folder-link/there/too", 0700).ok())
        << "nor when every folder on the way already exists";
    fs::create_directories(root_ / "user" / "real");
    fs::create_symlink(root_ / "elsewhere" / "there", root_ / "user" / "real" / "inner-link");
    // A link deeper in the path, below a real folder, is refused the same way.
    EXPECT_FALSE(platform::OpenFoldersBelow(root_ / "user", "real/inner-link/too", 0700).ok());
    const platform::UniqueFd user = platform::OpenFolder(root_ / "user");
    // A path that is itself a link to a folder is refused as well.
    EXPECT_FALSE(platform::OpenExistingBelow(user.get(), "folder-link").ok());

    // Without links, every missing level is created, down to c.
    const platform::UniqueFd made = platform::OpenFoldersBelow(root_ / "user", "a/b/c", 0700);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(fs::is_directory(root_ / "user" / "a" / "b" / "c"));
}

TEST_F(NoFollowTest, ATreeIsRemovedWithoutFollowingTheLinksInIt) {
    const platform::UniqueFd root = platform::OpenFolder(root_.path());
    ASSERT_TRUE(root.ok());
    // user/ holds both links; removing the tree deletes them as entries and leaves secret and
    // elsewhere/kept intact.
    EXPECT_EQ(platform::RemoveTreeAt(root.get(), "user"), platform::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root_ / "user"));
    EXPECT_EQ(stwtest::ReadFileBytes(secret_), "secret");
    EXPECT_EQ(stwtest::ReadFileBytes(root_ / "elsewhere" / "kept"), "kept");
    EXPECT_EQ(platform::RemoveTreeAt(root.get(), "user"), platform::kErrorSuccess)
        << "a missing tree is no failure";
}

}  // namespace
