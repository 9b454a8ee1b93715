#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace stwtest {

struct TestUser {
    std::string login;
    uid_t uid = 0;
    gid_t gid = 0;
    RunAs as() const { return RunAs{uid, gid}; }
};

// The machine's test accounts. They are created with useradd on first use (which needs root);
// "stwk-admin" is also a member of the sudo group.
inline constexpr const char* kUserAlice = "stwk-alice";
inline constexpr const char* kUserBob = "stwk-bob";
inline constexpr const char* kUserAdmin = "stwk-admin";

// The account, created when missing; nullopt (with the reason in *why) when that cannot be done.
std::optional<TestUser> EnsureTestUser(const std::string& login, std::string* why);

// Creates the user's home below the current STELLWICK_ROOT, owned by the user, mode 0700.
std::filesystem::path PrepareHomeUnderRoot(const TestUser& user);

bool RunningAsRoot();

}  // namespace stwtest

// Declares `var` as the named test user, or skips the test with a clear message.
#define STWK_REQUIRE_USER(var, login)                                     \
    std::string var##_why;                                                \
    auto var##_opt = ::stwtest::EnsureTestUser(login, &var##_why);        \
    if (!var##_opt)                                                       \
        GTEST_SKIP() << "needs test user " << login << ": " << var##_why; \
    const ::stwtest::TestUser& var = *var##_opt

#define STWK_REQUIRE_ROOT()          \
    if (!::stwtest::RunningAsRoot()) \
    GTEST_SKIP() << "needs root (CI runs as root)"
