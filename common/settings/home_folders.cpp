// The home Logs and CRLs folders of a settings scope.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/settings/settings.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/text.h"

namespace {

constexpr mode_t kUserFolderMode = 0700;
constexpr mode_t kMachineFolderMode = 0755;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Creates `relative` below `base` one folder at a time, never following a symbolic link below
// `base`; true when the last folder exists afterwards.
bool CreateBelowNoFollow(const std::filesystem::path& base, const std::filesystem::path& relative,
                         mode_t mode) {
    auto dir = std::make_unique<Fd>(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir->get() < 0)
        return false;
    for (const auto& part : relative) {
        if (::mkdirat(dir->get(), part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        auto next = std::make_unique<Fd>(
            ::openat(dir->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next->get() < 0)
            return false;
        dir = std::move(next);
    }
    return true;
}

// The folder, made as the owner of `base` (a service running as root acts for the user whose
// profile it is), or empty when it cannot be had.
std::u16string MakeHomeFolder(const std::filesystem::path& base,
                              const std::filesystem::path& relative) {
    struct stat st {};
    if (base.empty() || ::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    mode_t mode = st.st_uid == platform::kSystemUid ? kMachineFolderMode : kUserFolderMode;
    bool created = false;
    if (platform::ThreadEffectiveUid() == platform::kSystemUid &&
        st.st_uid != platform::kSystemUid) {
        platform::Impersonation as_owner(st.st_uid);
        created = as_owner.ok() && CreateBelowNoFollow(base, relative, mode);
    } else {
        created = CreateBelowNoFollow(base, relative, mode);
    }
    return created ? platform::Utf8ToUtf16((base / relative).string()) : std::u16string();
}

const std::filesystem::path kStellwickFolder = std::filesystem::path("Tallowmere") / "Stellwick";
const std::filesystem::path kUserLocalAppData = std::filesystem::path(".local") / "share";

}  // namespace

void Settings::SetHomeFolders(std::u16string log_dir, std::u16string crl_dir) {
    std::lock_guard lock(mutex_);
    home_log_dir_ = std::move(log_dir);
    home_crl_dir_ = std::move(crl_dir);
}

void Settings::SetProfileDirectory(const std::filesystem::path& profile) {
    if (profile.empty()) {
        SetHomeFolders({}, {});
        return;
    }
    std::filesystem::path below = kUserLocalAppData / kStellwickFolder;
    SetHomeFolders(MakeHomeFolder(profile, below / "Logs"),
                   MakeHomeFolder(profile, below / "CRLs"));
}

void Settings::SetMachineHomeFolders() {
    std::filesystem::path common = platform::CommonAppData();
    std::error_code ignored;
    if (platform::ThreadEffectiveUid() == platform::kSystemUid)
        std::filesystem::create_directories(common, ignored);
    SetHomeFolders(MakeHomeFolder(common, kStellwickFolder / "Logs"),
                   MakeHomeFolder(common, kStellwickFolder / "CRLs"));
}
