#include "platform/crypt/search_stores.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/identity.h"

namespace platform::crypt {
namespace {

// What tells that a folder or file changed (or came, or went).
struct FileStatus {
    int error = 0;  // errno of lstat; 0 when it exists
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileStatus&) const = default;
};

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStatus StatusOf(const std::filesystem::path& path) {
    struct stat st {};
    FileStatus status;
    if (::lstat(path.c_str(), &st) != 0) {
        status.error = errno;
        return status;
    }
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.mode = st.st_mode;
    status.owner = st.st_uid;
    status.size = st.st_size;
    status.modified_ns = Nanoseconds(st.st_mtim);
    status.changed_ns = Nanoseconds(st.st_ctim);
    return status;
}

using Watched = std::vector<std::pair<std::filesystem::path, FileStatus>>;

// The folders holding one location's store folders, or nothing for locations without them.
std::optional<std::filesystem::path> StoresParent(StoreLocation location) {
    auto folder = CertStore::SystemStoreFolder(kSearchStoreNames.front(), location);
    if (!folder)
        return std::nullopt;
    return folder->parent_path();
}

// The account database: a user's folders move with their home.
constexpr char kAccounts[] = "/etc/passwd";

// What places the machine's folders and the trust bundle: the root they lie under. The user's
// folders are watched through the account database instead (a name-service lookup costs more
// than the rest of a check).
std::string MachineRoot() {
    const char* root = std::getenv("STELLWICK_ROOT");
    return root != nullptr ? root : "";
}

struct Kept {
    std::string root;
    Watched watched;
    std::vector<CertStore> stores;
};

// The parents of the store folders, each store folder that exists with the files in it, the
// trust bundle and the account database. The parents' times move when a store folder comes or goes,
// a store folder's when a file comes, goes or is renamed over; each file's own status shows a file
// written in place.
Watched WatchList() {
    Watched watched;
    for (StoreLocation location : kSearchLocations) {
        auto parent = StoresParent(location);
        if (!parent)
            continue;
        watched.emplace_back(*parent, StatusOf(*parent));
        if (watched.back().second.error != 0)
            continue;
        for (std::u16string_view name : kSearchStoreNames) {
            auto folder = CertStore::SystemStoreFolder(name, location);
            FileStatus status = StatusOf(*folder);
            if (status.error != 0)
                continue;
            watched.emplace_back(*folder, status);
            std::error_code ec;
            for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end;
                 it.increment(ec))
                watched.emplace_back(it->path(), StatusOf(it->path()));
        }
    }
    watched.emplace_back(TrustBundleFile(), StatusOf(TrustBundleFile()));
    watched.emplace_back(kAccounts, StatusOf(kAccounts));
    return watched;
}

bool StillAsWatched(const Watched& watched) {
    return std::all_of(watched.begin(), watched.end(),
                       [](const auto& entry) { return StatusOf(entry.first) == entry.second; });
}

bool ChangedRecently(const Watched& watched) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const int64_t recent = Nanoseconds(now) - int64_t{kRecentChangeSeconds} * 1000000000;
    return std::any_of(watched.begin(), watched.end(), [recent](const auto& entry) {
        return entry.second.error == 0 &&
               (entry.second.modified_ns >= recent || entry.second.changed_ns >= recent);
    });
}

std::vector<CertStore> OpenAll() {
    std::vector<CertStore> stores;
    for (std::u16string_view name : kSearchStoreNames) {
        for (StoreLocation location : kSearchLocations) {
            auto store = CertStore::OpenSystem(name, location, StoreOpen::kReadOnlyExisting);
            if (store)
                stores.push_back(*store);
        }
    }
    return stores;
}

class KeptStores {
  public:
    std::vector<CertStore> Get() {
        const uid_t user = ThreadEffectiveUid();
        std::shared_ptr<const Kept> kept;
        {
            std::lock_guard lock(mutex_);
            if (auto found = kept_.find(user); found != kept_.end()) {
                found->second.last_use = ++clock_;
                kept = found->second.kept;
            }
        }
        if (kept && kept->root == MachineRoot() && StillAsWatched(kept->watched))
            return kept->stores;
        // Statuses first: a change made while the stores are read shows at the next call.
        auto fresh = std::make_shared<Kept>();
        fresh->root = MachineRoot();
        fresh->watched = WatchList();
        fresh->stores = OpenAll();
        std::lock_guard lock(mutex_);
        if (ChangedRecently(fresh->watched)) {
            kept_.erase(user);
            return fresh->stores;
        }
        kept_.insert_or_assign(user, Entry{fresh, ++clock_});
        if (kept_.size() > kMaxKeptStoreUsers) {
            kept_.erase(
                std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
                    return a.second.last_use < b.second.last_use;
                }));
        }
        return fresh->stores;
    }

  private:
    struct Entry {
        std::shared_ptr<const Kept> kept;
        uint64_t last_use = 0;
    };
    std::mutex mutex_;
    std::map<uid_t, Entry> kept_;
    uint64_t clock_ = 0;
};

}  // namespace

std::vector<CertStore> SearchOrderStores() {
    static KeptStores kept;
    return kept.Get();
}

}  // namespace platform::crypt
