#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Accounts as the system names them: uid 0 is the system user "SYSTEM"; everyone else is
// "HOST\login" with HOST the upper-case short host name.
namespace platform {

inline constexpr uid_t kSystemUid = 0;
inline constexpr std::u16string_view kSystemUserName = u"SYSTEM";
inline constexpr std::u16string_view kSystemSid = u"S-1-5-18";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string login;
    std::filesystem::path home;  // the passwd entry's home, below STELLWICK_ROOT when one is set
};

std::optional<Account> AccountByUid(uid_t uid);
std::optional<Account> AccountByLogin(std::string_view login);
// Every account of the password database, in its order.
std::vector<Account> AllAccounts();

// "SYSTEM" or "HOST\login"; "HOST\#uid" for a uid without a passwd entry.
std::u16string UserName(uid_t uid);
// The account a user name denotes: "SYSTEM" (any case) or "HOST\login" of this host.
std::optional<Account> AccountByUserName(std::u16string_view name);
std::u16string SidText(uid_t uid);
// The upper-case short host name.
std::u16string HostName();

// The groups a thread acting as the account with primary group `gid` holds: `gid` and every
// group that lists the login. A costly look-up where the group database has several sources.
std::vector<gid_t> GroupsOf(const Account& account, gid_t gid);

// Root, or a member of the groups sudo, wheel or admin.
bool IsAdministrator(uid_t uid);

// The kernel audit session of a process; an unset session (4294967295) counts as 0.
std::optional<uint32_t> AuditSessionId(pid_t pid);

// The calling thread's effective user (threads differ while one impersonates).
uid_t ThreadEffectiveUid();
gid_t ThreadEffectiveGid();
// The calling thread's real user: the program's own, which impersonation leaves alone.
uid_t ThreadRealUid();
gid_t ThreadRealGid();

}  // namespace platform
