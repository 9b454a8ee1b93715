/*
 * Finds or creates the test accounts and prepares their homes under the test root. EnsureTestUser
 * looks the login up first. It falls back to useradd only when running as root, and a lock file
 * serialises account creation across parallel test processes. PrepareHomeUnderRoot then creates
 * that user's home below the current root.
 */
#include "tests/support/test_users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace stwtest {

bool RunningAsRoot() {
    return geteuid() == 0;
}

std::optional<TestUser> EnsureTestUser(const std::string& login, std::string* why) {
    auto lookup = [&]() -> std::optional<TestUser> {
        passwd pw{};
        passwd* found = nullptr;
        char buf[4096];
        // A passwd entry that does not fit the 4096-byte buffer also makes the lookup fail, and
        // the account counts as missing.
        if (getpwnam_r(login.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) {
            return std::nullopt;
        }
        return TestUser{login, pw.pw_uid, pw.pw_gid};
    };
    if (auto user = lookup())
        return user;
    if (!RunningAsRoot()) {
        *why = "it does not exist and only root can create it";
        return std::nullopt;
    }
    // Test processes run in parallel; useradd refuses while another holds the passwd lock.
    int lock = open("/tmp/stwk-useradd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock(lock, LOCK_EX);
    // Looked up again under the lock, since another process may have created the account in the
    // meantime.
    std::optional<TestUser> user = lookup();
    // Up to 20 attempts, 100 ms apart. why keeps the last useradd error.
    for (int attempt = 0; !user && attempt < 20; ++attempt) {
        std::vector<std::string> argv{"useradd",           "-M", "-s",
                                      "/usr/sbin/nologin", "-d", "/home/" + login};
        if (login == kUserAdmin) {
            argv.insert(argv.end(), {"-G", "sudo"});
        }
        argv.push_back(login);
        CommandResult r = RunCommand(argv);
        user = lookup();
        if (!user) {
            *why = "useradd failed: " + r.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return user;
}

std::filesystem::path PrepareHomeUnderRoot(const TestUser& user) {
    const char* root = std::getenv("STELLWICK_ROOT");
    // Without STELLWICK_ROOT this is the real /home/<login>.
    std::filesystem::path home = std::filesystem::path(root ? root : "/") / "home" / user.login;
    std::filesystem::create_directories(home);
    // The parent gets mode 0755 so the user can reach the home. create_directories and permissions
    // throw on failure, while a chown or chmod failure returns an empty path.
    std::filesystem::permissions(home.parent_path(), std::filesystem::perms(0755));
    if (chown(home.c_str(), user.uid, user.gid) != 0 || chmod(home.c_str(), 0700) != 0) {
        return {};
    }
    return home;
}

}  // namespace stwtest
