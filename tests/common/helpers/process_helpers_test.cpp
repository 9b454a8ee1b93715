/*
 * Tests the process helpers. A table checks that file-name matching looks only at the last path
 * component and ignores case. A fixture copies /bin/sleep under two names into a folder below a
 * temporary root, so that real processes with known image paths can be found and killed. Run
 * starts a copy and polls /proc/<pid>/exe until exec has replaced the child's image, so no lookup
 * races the fork. The tests cover lookup across users, skipping the caller, killing every
 * instance, resolving a relative image through the registry's install path, and a pid reused
 * between scan and kill.
 */
#include "common/helpers/process_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/helpers/registry_helpers.h"
#include "platform/registry/install_path.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using namespace std::chrono_literals;

// One row: the path, the name looked for, and whether FileNameMatches must report a match.
struct NameCase {
    const char* path;
    const char* name;
    bool matches;
};

class FileNameMatchesTest : public testing::TestWithParam<NameCase> {};

TEST_P(FileNameMatchesTest, ComparesTheLastComponent) {
    EXPECT_EQ(common::FileNameMatches(GetParam().path, GetParam().name), GetParam().matches);
}

// The rows show that case is ignored and that a bare name counts as its own last component. A
// folder of the same name does not count, nor does a name that is only a prefix, nor a path ending
// in a slash.
INSTANTIATE_TEST_SUITE_P(Table, FileNameMatchesTest,
                         testing::Values(NameCase{"/opt/stellwick/monitor", "monitor", true},
                                         NameCase{"/opt/stellwick/Monitor", "MONITOR", true},
                                         NameCase{"monitor", "monitor", true},
                                         NameCase{"/opt/monitor/stellcon", "monitor", false},
                                         NameCase{"/opt/stellwick/monitor2", "monitor", false},
                                         NameCase{"/opt/stellwick/", "monitor", false}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// A copy of a real program under a name and folder of the test's own.
class ProcessHelpers : public testing::Test {
  protected:
    // Root is required. The parent and the folder get mode 0755 so that a child run as another
    // user can reach and exec the copies. Two copies of one program give two distinct image paths
    // that behave alike.
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        folder_ = root_ / "opt/stellwick";
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(root_ / "opt", std::filesystem::perms(0755));
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        std::filesystem::copy_file("/bin/sleep", folder_ / "monitor");
        std::filesystem::copy_file("/bin/sleep", folder_ / "stellcon");
    }

    // Starts the image and waits until the child's exec has happened.
    bool Run(stwtest::ChildProcess& child, const std::string& image,
             std::optional<stwtest::RunAs> as = std::nullopt) {
        // The child sleeps 300 seconds, so it outlives the test unless it is killed.
        if (!child.Start({(folder_ / image).string(), "300"}, as)) {
            return false;
        }
        const auto exe = "/proc/" + std::to_string(child.pid()) + "/exe";
        // Polls for up to about 10 seconds (1000 tries, 10 ms apart). Before exec the link still
        // names the test binary. A failed read yields an empty path, which never equals the image,
        // so the loop just tries again.
        for (int i = 0; i < 1000; ++i) {
            std::error_code error;
            if (std::filesystem::read_symlink(exe, error) == folder_ / image) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    stwtest::TempRoot root_;
    std::filesystem::path folder_;
};

// The child runs as alice, so the lookup must see processes of other users. The name matches in
// any case. Another image, or the right image looked for in another folder, yields 0.
TEST_F(ProcessHelpers, FindsAnotherUsersProcessByItsImageFile) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::ChildProcess child;
    ASSERT_TRUE(Run(child, "monitor", alice.as()));
    EXPECT_EQ(common::FindProcessByPath(folder_, "monitor"), child.pid());
    EXPECT_EQ(common::FindProcessByPath(folder_, "MONITOR"), child.pid());
    EXPECT_EQ(common::FindProcessByPath(folder_, "stellcon"), 0);
    EXPECT_EQ(common::FindProcessByPath(root_ / "elsewhere", "monitor"), 0);
}

// The test's own executable matches this folder and name, yet the helper must never return the
// caller's pid.
TEST_F(ProcessHelpers, NeverFindsTheCallingProcess) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_NE(common::FindProcessByPath(self.parent_path(), self.filename().string()), getpid());
}

// Both instances of one image must die. A child killed by a signal reports 128 plus its number, so
// SIGKILL is expected. The process of the other image is still found afterwards.
TEST_F(ProcessHelpers, TerminatesEveryProcessOfAnAbsoluteImage) {
    stwtest::ChildProcess first, second, other;
    ASSERT_TRUE(Run(first, "monitor"));
    ASSERT_TRUE(Run(second, "monitor"));
    ASSERT_TRUE(Run(other, "stellcon"));
    common::TerminateProcessesByPath(folder_ / "monitor");
    EXPECT_EQ(first.Wait(10s), 128 + SIGKILL);
    EXPECT_EQ(second.Wait(10s), 128 + SIGKILL);
    EXPECT_EQ(common::FindProcessByPath(folder_, "stellcon"), other.pid());
}

TEST_F(ProcessHelpers, RelativeImageNeedsTheInstallPath) {
    stwtest::ChildProcess child;
    ASSERT_TRUE(Run(child, "stellcon"));
    // With no install path in the registry, a bare name resolves to no folder, so the child
    // survives.
    common::TerminateProcessesByPath("stellcon");
    EXPECT_EQ(common::FindProcessByPath(folder_, "stellcon"), child.pid());

    // Once the install path names the folder, the same relative name resolves to it and the child
    // is killed.
    ASSERT_TRUE(common::WriteRegistryString(
        platform::registry::Root::LocalMachine, platform::kSystemKeyPath, u"",
        platform::kInstallPathValue, platform::Utf8ToUtf16(folder_.string())));
    common::TerminateProcessesByPath("stellcon");
    EXPECT_EQ(child.Wait(10s), 128 + SIGKILL);
}

// The scan found a process of the image; before the kill, that process ended and its pid went to
// another program. The kill must not reach that program.
TEST_F(ProcessHelpers, APidReusedAfterTheScanIsNotKilled) {
    stwtest::ChildProcess first;
    ASSERT_TRUE(Run(first, "monitor"));
    const pid_t scanned = common::FindProcessByPath(folder_, "monitor");
    ASSERT_EQ(scanned, first.pid());
    first.Kill();

    // The kernel hands out the pid after the one last given: ask for `scanned` again.
    stwtest::ChildProcess other;
    // Writing scanned - 1 to ns_last_pid makes the kernel's next pid equal to scanned; for
    // example, writing 4100 yields 4101. Another process may take that pid first, so up to 50
    // tries are made, each killing the previous try's child.
    for (int attempt = 0; attempt < 50 && other.pid() != scanned; ++attempt) {
        other.Kill();
        FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        // The counter file may be missing or not writable in this environment, in which case the
        // test is skipped rather than failed.
        if (last == nullptr)
            GTEST_SKIP() << "the pid counter cannot be set here";
        std::fprintf(last, "%d", scanned - 1);
        std::fclose(last);
        ASSERT_TRUE(other.Start({"/bin/sleep", "300"}));
    }
    if (other.pid() != scanned)
        GTEST_SKIP() << "pid " << scanned << " was taken by another process meanwhile";

    // The pid now belongs to /bin/sleep outside the folder. The helper must report kNotThatProgram
    // and leave it running; Wait returning nullopt after 200 ms shows it is still alive.
    EXPECT_EQ(common::TerminateProcessByPath(scanned, folder_, "monitor"),
              common::TerminateResult::kNotThatProgram);
    EXPECT_EQ(other.Wait(200ms), std::nullopt);
}

}  // namespace
