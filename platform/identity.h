#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// While one lives on a thread, AccountByUid looks each uid up once for that thread: one
// operation that asks for the same account in several layers reads the database once, and the
// next operation reads it afresh. Scopes nest; the outermost one's answers hold.
class AccountLookupScope {
  public:
    AccountLookupScope();
    ~AccountLookupScope();
    AccountLookupScope(const AccountLookupScope&) = delete;
    AccountLookupScope& operator=(const AccountLookupScope&) = delete;

  private:
    friend std::optional<Account> AccountByUid(uid_t uid);
    // False for a scope inside another, which leaves the look-ups to the outer one.
    const bool outermost_;
    std::vector<std::pair<uid_t, std::optional<Account>>> seen_;
};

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

// The user who had this program started as root through sudo or pkexec, as they name that user
// (SUDO_UID, then PKEXEC_UID); none when neither names one, or when it names root.
std::optional<uid_t> InvokingUser();

// The kernel audit session of a process; an unset session (4294967295) counts as 0.
std::optional<uint32_t> AuditSessionId(pid_t pid);
// The file that tells a process's audit session (-1 when it cannot be opened), for a caller
// that asks often: each ReadAuditSessionId of it reads the session afresh.
int AuditSessionFile(pid_t pid);
std::optional<uint32_t> ReadAuditSessionId(int fd);

// The calling thread's effective user (threads differ while one impersonates).
uid_t ThreadEffectiveUid();
gid_t ThreadEffectiveGid();
// The calling thread's real user: the program's own, which impersonation leaves alone.
uid_t ThreadRealUid();
gid_t ThreadRealGid();

}  // namespace platform
