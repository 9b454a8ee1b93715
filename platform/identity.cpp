/*
 * Looks accounts up in the passwd and group databases with the reentrant calls, and names them as
 * SYSTEM or HOST\login. AccountByUid reads and fills the calling thread's outermost
 * AccountLookupScope, so within one scope each uid reaches the database once. Also reads the user
 * who started the program through sudo or pkexec, a process's audit session from /proc, and the
 * calling thread's own ids.
 */
#include "platform/identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Each reentrant look-up gets a buffer this size; an entry too long for it makes the call fail,
// and the look-up gives none.
constexpr size_t kPasswdBuffer = 16384;
// The variables through which sudo and pkexec name the user who asked for root.
constexpr const char* kInvokingUserVariables[] = {"SUDO_UID", "PKEXEC_UID"};

// The outermost account look-up scope of this thread. A plain pointer: a thread-local with a
// destructor would keep a library that holds it from being unloaded.
thread_local AccountLookupScope* tl_lookup_scope = nullptr;

std::optional<Account> FromPasswd(const passwd* pw) {
    if (pw == nullptr)
        return std::nullopt;
    Account account;
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    account.login = pw->pw_name;
    // With STELLWICK_ROOT=/tmp/r, a passwd home "/home/a" becomes "/tmp/r/home/a".
    account.home = UnderRoot(pw->pw_dir);
    return account;
}

}  // namespace

std::optional<Account> AccountByUid(uid_t uid) {
    AccountLookupScope* const scope = tl_lookup_scope;
    if (scope != nullptr) {
        // A cached none is returned too, so a missing uid is not looked up twice within a scope.
        for (const auto& [seen_uid, account] : scope->seen_) {
            if (seen_uid == uid)
                return account;
        }
    }
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(kPasswdBuffer);
    std::optional<Account> account = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0
                                         ? FromPasswd(found)
                                         : std::nullopt;
    if (scope != nullptr)
        scope->seen_.emplace_back(uid, account);
    return account;
}

// Only the first scope on a thread installs itself; an inner one leaves the outer cache in place,
// and its destructor clears nothing.
AccountLookupScope::AccountLookupScope() : outermost_(tl_lookup_scope == nullptr) {
    if (outermost_)
        tl_lookup_scope = this;
}

AccountLookupScope::~AccountLookupScope() {
    if (outermost_)
        tl_lookup_scope = nullptr;
}

std::optional<Account> AccountByLogin(std::string_view login) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(kPasswdBuffer);
    const std::string name(login);
    if (name.empty() || getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0) {
        return std::nullopt;
    }
    return FromPasswd(found);
}

std::vector<Account> AllAccounts() {
    // The enumeration's position is process-wide; one enumeration at a time.
    static std::mutex enumeration;
    std::lock_guard lock(enumeration);
    std::vector<Account> accounts;
    // setpwent rewinds the process-wide enumeration so each call lists from the start; endpwent
    // closes it for the next caller.
    setpwent();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(kPasswdBuffer);
    // Stops at the end or at the first error, keeping the accounts read so far.
    while (getpwent_r(&entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        if (auto account = FromPasswd(found))
            accounts.push_back(std::move(*account));
    }
    endpwent();
    return accounts;
}

std::u16string HostName() {
    std::array<char, 256> buf{};
    // One byte is held back so the zero-filled buffer stays terminated even when the name is cut
    // short.
    if (gethostname(buf.data(), buf.size() - 1) != 0)
        return u"LOCALHOST";
    std::string host(buf.data());
    // "node1.lan" gives "node1", then "NODE1"; a name without a dot stays whole, since find gives
    // npos.
    host = host.substr(0, host.find('.'));
    return AsciiUpper(Utf8ToUtf16(host));
}

std::u16string UserName(uid_t uid) {
    if (uid == kSystemUid)
        return std::u16string(kSystemUserName);
    auto account = AccountByUid(uid);
    // A uid without a passwd entry is named by number: 1234 becomes "HOST\#1234".
    std::string login = account ? account->login : std::to_string(uid);
    if (!account)
        login.insert(0, 1, '#');
    return HostName() + u"\\" + Utf8ToUtf16(login);
}

std::optional<Account> AccountByUserName(std::u16string_view name) {
    if (EqualsIgnoreCase(name, kSystemUserName))
        return AccountByUid(kSystemUid);
    const size_t slash = name.find(u'\\');
    if (slash == std::u16string_view::npos)
        return std::nullopt;
    if (!EqualsIgnoreCase(name.substr(0, slash), HostName()))
        return std::nullopt;
    auto account = AccountByLogin(Utf16ToUtf8(name.substr(slash + 1)));
    if (account && account->uid == kSystemUid)
        return std::nullopt;  // root is only "SYSTEM"
    return account;
}

std::u16string SidText(uid_t uid) {
    if (uid == kSystemUid)
        return std::u16string(kSystemSid);
    // uid 1000 gives "S-1-22-1-1000".
    return u"S-1-22-1-" + Utf8ToUtf16(std::to_string(uid));
}

std::vector<gid_t> GroupsOf(const Account& account, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist returns -1 when the list does not fit and sets count to the size needed, so the
    // vector grows to that size and the call is repeated.
    while (getgrouplist(account.login.c_str(), gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

bool IsAdministrator(uid_t uid) {
    if (uid == kSystemUid)
        return true;
    auto account = AccountByUid(uid);
    if (!account)
        return false;
    const std::vector<gid_t> groups = GroupsOf(*account, account->gid);
    // Each group of these that exists is looked up by name; a missing one is skipped, and a match
    // with any makes the uid an administrator.
    for (const char* admin : {"sudo", "wheel", "admin"}) {
        group gr{};
        group* found = nullptr;
        std::vector<char> buf(kPasswdBuffer);
        if (getgrnam_r(admin, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
            continue;
        }
        for (gid_t g : groups) {
            if (g == found->gr_gid)
                return true;
        }
    }
    return false;
}

std::optional<uid_t> InvokingUser() {
    for (const char* variable : kInvokingUserVariables) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        const std::string_view text(value);
        uid_t uid = 0;
        // The whole value must parse: "1000" passes, while "1000x" or "-1" fails. A value naming
        // root is skipped, so the next variable is tried.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
        if (ec == std::errc() && end == text.data() + text.size() && uid != kSystemUid)
            return uid;
    }
    return std::nullopt;
}

// One read of a few bytes: this runs for every revocation check a program makes.
std::optional<uint32_t> AuditSessionId(pid_t pid) {
    const UniqueFd fd(AuditSessionFile(pid));
    return fd.ok() ? ReadAuditSessionId(fd.get()) : std::nullopt;
}

int AuditSessionFile(pid_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/sessionid", static_cast<int>(pid));
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

std::optional<uint32_t> ReadAuditSessionId(int fd) {
    char text[24];
    // pread at offset 0 lets the same descriptor be read again and again; one byte is left for the
    // terminator.
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return std::nullopt;
    text[length] = '\0';
    char* end = nullptr;
    const unsigned long long id = std::strtoull(text, &end, 10);
    if (end == text)
        return std::nullopt;
    // The kernel's unset session, the largest uint32_t value, is reported as 0.
    if (id == 4294967295ULL)
        return 0;
    return static_cast<uint32_t>(id);
}

// glibc does not cache these, and the kernel answers for the calling thread.
uid_t ThreadEffectiveUid() {
    return static_cast<uid_t>(syscall(SYS_geteuid));
}
gid_t ThreadEffectiveGid() {
    return static_cast<gid_t>(syscall(SYS_getegid));
}
uid_t ThreadRealUid() {
    return static_cast<uid_t>(syscall(SYS_getuid));
}
gid_t ThreadRealGid() {
    return static_cast<gid_t>(syscall(SYS_getgid));
}

}  // namespace platform
