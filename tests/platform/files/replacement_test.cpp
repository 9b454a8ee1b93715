// Replacing a file: the target holds the old bytes or all of the new ones, never part, and no
// temporary outlives a replacement that was not committed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_replacement.h"
#include "platform/files/folders_below.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own TempRoot folder with the target inside it, so listing that folder shows
// any temporary a FileReplacement leaves behind.
class FileReplacementTest : public ::testing::Test {
  protected:
    // The names in the folder other than `except`.
    std::vector<std::string> OtherNames(const std::string& except) const {
        std::vector<std::string> names;
        // Only the folder's top level is listed. An empty result means the target is the only name
        // there, which is how the tests detect a leftover temporary.
        for (const auto& entry : fs::directory_iterator(root_.path()))
            if (entry.path().filename() != except)
                names.push_back(entry.path().filename().string());
        return names;
    }

    stwtest::TempRoot root_;
    // This is declared after root_, so root_ is already constructed when this path is composed
    // from it, because members are initialised in declaration order.
    fs::path target_ = root_ / "settings.cfg";
};

TEST_F(FileReplacementTest, TheTargetChangesOnlyAtTheCommit) {
    stwtest::WriteFileBytes(target_, "old");
    platform::FileReplacement file(target_, 0640);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new "));
    ASSERT_TRUE(file.Write("bytes"));
    // Two writes have gone in, yet the target still reads "old": nothing reaches the target before
    // Commit.
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "old");
    ASSERT_EQ(file.Commit(), platform::kErrorSuccess);
    // "new bytes" shows that the two writes were joined in the order they were called.
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so the result is compared with exactly the 0640 given to the constructor.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode does not depend on the umask";
    // After the commit the target is the only name left, so the temporary did not survive it.
    EXPECT_TRUE(OtherNames("settings.cfg").empty());
}

TEST_F(FileReplacementTest, AnAbandonedReplacementLeavesTheOldFileAndNoTemporary) {
    stwtest::WriteFileBytes(target_, "old");
    {
        // The block ends without Commit, so the destructor alone has to discard the written bytes
        // and the temporary.
        platform::FileReplacement file(target_, 0600);
        ASSERT_TRUE(file.Write("half of it"));
    }
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "old");
    EXPECT_TRUE(OtherNames("settings.cfg").empty());
}

TEST_F(FileReplacementTest, AWriteThatFailsCannotBeCommitted) {
    stwtest::WriteFileBytes(target_, "old");
    platform::FileReplacement file(target_, 0600);
    ASSERT_TRUE(file.IsOpen());
    // The descriptor taken away under the writer: every write from now on fails.
    const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 makes the replacement's own descriptor number refer to /dev/null opened read-only, so
    // writes through it fail while the number stays valid.
    ASSERT_GE(::dup2(read_only, file.fd()), 0);
    ::close(read_only);
    EXPECT_FALSE(file.Write("lost"));
    // A commit after a failed write reports an error, leaves the old target, and removes the
    // temporary, as checked below.
    EXPECT_NE(file.Commit(), platform::kErrorSuccess);
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "old");
    EXPECT_TRUE(OtherNames("settings.cfg").empty());
}

// A writer killed half-way (the crash the layout guards against) leaves the target whole.
TEST_F(FileReplacementTest, AWriterKilledHalfWayLeavesTheTargetWhole) {
    // The old file is 64 KiB and the child writes 32 KiB, so a target caught part-way would differ
    // from old_bytes in length or in content.
    const std::string old_bytes(64 * 1024, 'o');
    stwtest::WriteFileBytes(target_, old_bytes);
    int ready[2];
    // The pipe tells the parent that the child has finished its write, so the kill lands after the
    // write and before any commit.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child holds the replacement uncommitted and pauses until SIGKILL, so neither a commit
    // nor a destructor runs; _exit skips the exit handlers inherited from the test process.
    if (child == 0) {
        platform::FileReplacement file(target_, 0600);
        file.Write(std::string(32 * 1024, 'n'));
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // This blocks until the child's byte arrives.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(stwtest::ReadFileBytes(target_), old_bytes);
}

// Both replacements are opened before either commits. The one that commits first with CommitNew
// takes the name, and the other then gets kErrorAlreadyExists, leaving "second" and no temporary.
TEST_F(FileReplacementTest, OfTwoNewFilesUnderOneNameExactlyOneWins) {
    platform::FileReplacement first(target_, 0600);
    platform::FileReplacement second(target_, 0600);
    ASSERT_TRUE(first.Write("first"));
    ASSERT_TRUE(second.Write("second"));
    EXPECT_EQ(second.CommitNew(), platform::kErrorSuccess);
    EXPECT_EQ(first.CommitNew(), platform::kErrorAlreadyExists);
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "second");
    EXPECT_TRUE(OtherNames("settings.cfg").empty());
}

// A writer whose temporary has a fixed name: a link planted there is removed, not written
// through; a folder there stops the replacement.
TEST_F(FileReplacementTest, ANamedTemporaryNeverWritesThroughALink) {
    const fs::path victim = root_ / "victim";
    stwtest::WriteFileBytes(victim, "victim");
    stwtest::WriteFileBytes(target_, "old");
    // The link planted at the fixed temporary name points at a file that is not the target.
    fs::create_symlink(victim, root_ / "settings.cfg.tmp");
    const platform::UniqueFd dir = platform::OpenFolder(root_.path());
    {
        // This constructor takes the folder descriptor and names relative to it, with the
        // temporary's name given explicitly.
        platform::FileReplacement file(dir.get(), "settings.cfg", "settings.cfg.tmp", 0600);
        ASSERT_TRUE(file.Write("new"));
        ASSERT_EQ(file.Commit(), platform::kErrorSuccess);
    }
    // The victim is unchanged, so the write went to a new file at that name and not through the
    // link.
    EXPECT_EQ(stwtest::ReadFileBytes(victim), "victim");
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "new");

    // A folder at the temporary name cannot be removed the way the link was, so opening fails and
    // Commit reports an error while the target keeps "new".
    fs::create_directory(root_ / "settings.cfg.tmp");
    platform::FileReplacement blocked(dir.get(), "settings.cfg", "settings.cfg.tmp", 0600);
    EXPECT_FALSE(blocked.IsOpen());
    EXPECT_NE(blocked.Commit(), platform::kErrorSuccess);
    EXPECT_EQ(stwtest::ReadFileBytes(target_), "new");
}

}  // namespace
