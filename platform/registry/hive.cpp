#include "platform/registry/hive.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_read.h"
#include "platform/files/file_replacement.h"
#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/files/open_at.h"
#include "platform/files/remove_file.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/registry/registry.h"

namespace platform::registry::detail {

namespace {

// Below the common application-data folder and a user's application-data folder.
constexpr const char* kMachineHiveFile = "/registry/machine.hive";
constexpr const char* kMachineGoodCopyFile = "/registry/machine.hive.good";
constexpr const char* kUserHiveFile = "/Tallowmere/Stellwick/registry.hive";
// Largest row a hive may hold: a value of the largest size with the longest name, twice (the
// name is kept as written and folded), and room to spare.
constexpr int kMaxRowBytes = static_cast<int>(kMaxValueDataBytes + 4 * kMaxValueNameLength + 4096);

constexpr const char* kCreateSchema =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " depth INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE vals("
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, folded));"
    "INSERT INTO keys(id, parent, depth, name, folded) VALUES(1, NULL, 0, x'', x'');"
    "PRAGMA user_version = 1;";

// Statements that every hive of this layout answers; anything else is not one of ours.
constexpr const char* kLayoutProbes[] = {
    "SELECT id, parent, depth, name, folded FROM keys LIMIT 0",
    "SELECT key, name, folded, type, data FROM vals LIMIT 0",
};

// The database header's fields that tell whether a connection may be used again.
constexpr size_t kHeaderBytes = 100;
constexpr char kHeaderMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
constexpr size_t kWriteVersionOffset = 18;
constexpr size_t kReadVersionOffset = 19;
constexpr uint8_t kRollbackJournalVersion = 1;
constexpr uint8_t kWriteAheadLogVersion = 2;
constexpr size_t kChangeCounterOffset = 24;
constexpr size_t kSchemaCookieOffset = 40;
// Bytes read at a time when a hive is copied.
constexpr size_t kCopyChunkBytes = 64 * 1024;

uint32_t BigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_uid, st.st_mode};
}

// One hive as one user reaches it.
using CacheKey = std::pair<std::string, uid_t>;

struct KeptConnection {
    std::shared_ptr<Hive> hive;
    uint64_t last_use = 0;
};

struct ThreadConnections {
    uint64_t generation = 0;
    uint64_t clock = 0;
    std::map<CacheKey, KeptConnection> kept;

    // Closes the least recently used connections beyond the limit that no key holds.
    void Trim() {
        while (kept.size() > kKeptConnections) {
            auto oldest = kept.end();
            for (auto it = kept.begin(); it != kept.end(); ++it) {
                if (it->second.hive.use_count() == 1 &&
                    (oldest == kept.end() || it->second.last_use < oldest->second.last_use))
                    oldest = it;
            }
            if (oldest == kept.end())
                return;
            kept.erase(oldest);
        }
    }
};

// Each thread's connections, made on its first use and closed when it ends; whatever threads
// still hold goes when this code is unloaded with its library. A thread_local with a destructor
// would do the first half, but the loader keeps a library mapped while any thread that used it
// lives, so a program could never unload a library that reads the registry.
class ThreadConnectionKeeper {
  public:
    ThreadConnectionKeeper() { have_key_ = pthread_key_create(&key_, &ThreadEnded) == 0; }
    ~ThreadConnectionKeeper() {
        if (have_key_)
            pthread_key_delete(key_);
        std::lock_guard lock(mutex_);
        threads_.clear();
    }
    ThreadConnectionKeeper(const ThreadConnectionKeeper&) = delete;
    ThreadConnectionKeeper& operator=(const ThreadConnectionKeeper&) = delete;

    // The calling thread's; none when it has none yet.
    ThreadConnections* Find() const {
        return have_key_ ? static_cast<ThreadConnections*>(pthread_getspecific(key_)) : nullptr;
    }
    // The calling thread's, made when it has none; none only when no key could be had.
    ThreadConnections* ForThisThread() {
        if (ThreadConnections* mine = Find())
            return mine;
        if (!have_key_)
            return nullptr;
        auto made = std::make_unique<ThreadConnections>();
        std::lock_guard lock(mutex_);
        if (pthread_setspecific(key_, made.get()) != 0)
            return nullptr;
        ThreadConnections* mine = made.get();
        threads_.emplace(mine, std::move(made));
        return mine;
    }

  private:
    static void ThreadEnded(void* connections);

    pthread_key_t key_{};
    bool have_key_ = false;
    std::mutex mutex_;
    std::map<ThreadConnections*, std::unique_ptr<ThreadConnections>> threads_;
};

ThreadConnectionKeeper& Keeper() {
    static ThreadConnectionKeeper keeper;
    return keeper;
}

void ThreadConnectionKeeper::ThreadEnded(void* connections) {
    std::unique_ptr<ThreadConnections> ended;
    ThreadConnectionKeeper& keeper = Keeper();
    {
        std::lock_guard lock(keeper.mutex_);
        auto found = keeper.threads_.find(static_cast<ThreadConnections*>(connections));
        if (found == keeper.threads_.end())
            return;
        ended = std::move(found->second);
        keeper.threads_.erase(found);
    }
    // Closed outside the lock: other threads need not wait for SQLite.
}

// Moves in every child a fork makes, so that a thread can tell its connections came from the
// parent without asking for its process id on every use.
std::atomic<uint64_t> g_fork_generation{1};

uint64_t ForkGeneration() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
    });
    return g_fork_generation.load(std::memory_order_relaxed);
}

ErrorCode Exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? kErrorSuccess : SqliteError(db, rc);
}

std::string TempName(const std::string& name, const char* what) {
    return name + "." + what + "-" + std::to_string(getpid()) + "-" +
           std::to_string(static_cast<long>(gettid()));
}

// A hive file takes its name only once its schema is written: a file at a hive's name is never
// half made by us, and two creators racing for the name leave one of theirs.
ErrorCode CreateHiveFile(const HiveLocation& where) {
    ErrorCode err = CreateFolders(where.file.parent_path(), where.folder_mode);
    if (err != kErrorSuccess)
        return err == kErrorAlreadyExists ? kErrorPathNotFound : err;
    const UniqueFd folder = OpenFolder(where.file.parent_path());
    if (!folder.ok())
        return FromErrno(errno);
    const std::string name = where.file.filename().string();
    // A missing machine hive is made again from its good copy.
    if (auto good = ReadWholeHiveFile(where.good_copy)) {
        err = WriteHiveFile(folder.get(), name, *good, where.file_mode, /*replace=*/false);
        return err == kErrorAlreadyExists ? kErrorSuccess : err;
    }
    const std::string temp_name = TempName(name, "new");
    err = WriteNewHiveFile(where.file.parent_path(), folder.get(), temp_name, where.file_mode);
    if (err == kErrorSuccess &&
        linkat(folder.get(), temp_name.c_str(), folder.get(), name.c_str(), 0) != 0 &&
        errno != EEXIST)
        err = FromErrno(errno);
    RemoveFileAt(folder.get(), temp_name);
    return err;
}

std::optional<int64_t> QueryInt(sqlite3* db, const char* sql, int* rc_out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    std::optional<int64_t> result;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            result = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    *rc_out = rc;
    return result;
}

// The schema of this layout, and nothing that would run on its own.
ErrorCode CheckLayout(sqlite3* db) {
    int rc = SQLITE_OK;
    auto version = QueryInt(db, "PRAGMA user_version", &rc);
    if (!version)
        return SqliteError(db, rc);
    if (*version != kSchemaVersion)
        return kErrorBadDb;
    auto active =
        QueryInt(db, "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view')", &rc);
    if (!active)
        return SqliteError(db, rc);
    if (*active != 0)
        return kErrorBadDb;
    for (const char* probe : kLayoutProbes) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, probe, -1, &stmt, nullptr);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_OK)
            return kErrorBadDb;
    }
    auto root = QueryInt(db, "SELECT count(*) FROM keys WHERE id = 1 AND parent IS NULL", &rc);
    if (!root)
        return SqliteError(db, rc);
    return *root == 1 ? kErrorSuccess : kErrorBadDb;
}

// "file:" and the path with everything but the plainest characters escaped, read-only and
// without locks: for a file that is only ever replaced whole.
std::string ImmutableUri(const std::filesystem::path& file) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : file.native()) {
        if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kDigits[c >> 4]);
            uri.push_back(kDigits[c & 0xf]);
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

std::filesystem::path MachineHiveFile() {
    // Joined as text: every registry use on a thread asks for it.
    return CommonAppData().native() + kMachineHiveFile;
}

std::filesystem::path MachineGoodCopyFile() {
    return CommonAppData().native() + kMachineGoodCopyFile;
}

HiveLocation MachineHiveLocation(uid_t as) {
    HiveLocation where;
    where.owner = kSystemUid;
    where.as = as;
    where.folder_mode = 0755;
    where.empty_is_damage = true;
    if (as == kSystemUid) {
        where.file = MachineHiveFile();
        where.file_mode = 0600;
        where.good_copy = MachineGoodCopyFile();
    } else {
        where.file = MachineGoodCopyFile();
        where.file_mode = 0644;
        where.immutable = true;
    }
    return where;
}

HiveLocation UserHiveLocation(uid_t uid, uid_t as) {
    HiveLocation where;
    auto app_data = UserAppData(uid);
    if (app_data)
        where.file = app_data->native() + kUserHiveFile;
    where.owner = uid;
    where.as = as;
    where.file_mode = 0600;
    where.folder_mode = 0700;
    return where;
}

ErrorCode CheckHiveBytes(const std::string& bytes, HiveCounts* counts) {
    if (bytes.size() < kHeaderBytes ||
        std::memcmp(bytes.data(), kHeaderMagic, sizeof kHeaderMagic) != 0 ||
        static_cast<uint8_t>(bytes[kWriteVersionOffset]) != kRollbackJournalVersion ||
        static_cast<uint8_t>(bytes[kReadVersionOffset]) != kRollbackJournalVersion)
        return kErrorBadDb;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return kErrorNotEnoughMemory;
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Read in place: the bytes outlive the connection and are never written.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    if (sqlite3_deserialize(raw, "main", data, size, size, SQLITE_DESERIALIZE_READONLY) !=
        SQLITE_OK)
        return kErrorBadDb;
    sqlite3_stmt* check = nullptr;
    bool whole = false;
    if (sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
        const unsigned char* verdict = sqlite3_column_text(check, 0);
        whole =
            verdict != nullptr && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0;
    }
    sqlite3_finalize(check);
    if (!whole || CheckLayout(raw) != kErrorSuccess)
        return kErrorBadDb;
    if (counts != nullptr) {
        int rc = SQLITE_OK;
        auto keys = QueryInt(raw, "SELECT count(*) FROM keys WHERE id > 1", &rc);
        auto values = QueryInt(raw, "SELECT count(*) FROM vals", &rc);
        if (!keys || !values)
            return kErrorBadDb;
        counts->keys = static_cast<uint64_t>(*keys);
        counts->values = static_cast<uint64_t>(*values);
    }
    return kErrorSuccess;
}

std::optional<std::string> ReadWholeHiveFile(const std::filesystem::path& file,
                                             HiveCounts* counts) {
    const auto found = StatusAtName(file);
    if (!found || !found->IsRegular() || found->owner != kSystemUid)
        return std::nullopt;
    auto bytes = ReadSmallFile(file, kMaxHiveFileBytes);
    if (!bytes || CheckHiveBytes(*bytes, counts) != kErrorSuccess)
        return std::nullopt;
    return std::move(*bytes);
}

ErrorCode WriteHiveFile(int folder_fd, const std::string& name, const std::string& bytes,
                        mode_t mode, bool replace) {
    FileReplacement file(folder_fd, name, TempName(name, "new"), mode);
    if (!file.IsOpen())
        return file.error();
    file.Write(bytes);
    return replace ? file.Commit() : file.CommitNew();
}

ErrorCode Hive::Get(const HiveLocation& where, bool create, std::shared_ptr<Hive>& out) {
    if (where.file.empty())
        return kErrorFileNotFound;
    // Without a place to keep it (no thread key could be had), a connection for this use alone.
    ThreadConnections* connections = Keeper().ForThisThread();
    const CacheKey cache_key{where.file.string(), where.as};
    if (connections != nullptr) {
        if (connections->generation != ForkGeneration()) {
            // SQLite connections must not cross a fork.
            connections->kept.clear();
            connections->generation = ForkGeneration();
        }
        auto found = connections->kept.find(cache_key);
        if (found != connections->kept.end()) {
            if (found->second.hive->StillValid(where)) {
                found->second.last_use = ++connections->clock;
                out = found->second.hive;
                return kErrorSuccess;
            }
            connections->kept.erase(found);
        }
    }
    std::shared_ptr<Hive> hive(new Hive());
    ErrorCode err;
    if (where.as == kSystemUid && where.owner != kSystemUid) {
        // Reach and create a user's file with that user's rights, so that the file is theirs
        // and no link they planted leads anywhere they could not go themselves.
        Impersonation as_owner(where.owner);
        if (!as_owner.ok())
            return as_owner.error();
        err = hive->Connect(where, create);
    } else {
        err = hive->Connect(where, create);
    }
    if (err != kErrorSuccess)
        return err;
    if (connections != nullptr) {
        connections->kept[cache_key] = KeptConnection{hive, ++connections->clock};
        connections->Trim();
    }
    out = std::move(hive);
    return kErrorSuccess;
}

void Hive::Forget(const HiveLocation& where) {
    if (ThreadConnections* connections = Keeper().Find())
        connections->kept.erase(CacheKey{where.file.string(), where.as});
}

bool Hive::StillValid(const HiveLocation& where) {
    // Keys of this thread are inside a transaction on it: they must go on sharing it.
    if (sqlite3_get_autocommit(db_) == 0) {
        header_ = ReadHeader();
        return true;
    }
    struct stat st {};
    if (lstat(where.file.c_str(), &st) != 0 || !(IdentityOf(st) == identity_))
        return false;
    // A file that is only ever replaced whole: the same file has the same header.
    if (immutable_)
        return true;
    return CheckSchemaIfChanged() == kErrorSuccess;
}

std::optional<Hive::Header> Hive::ReadHeader() const {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return std::nullopt;
    uint8_t bytes[kHeaderBytes] = {};
    if (file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK ||
        std::memcmp(bytes, kHeaderMagic, sizeof kHeaderMagic) != 0)
        return std::nullopt;
    Header header;
    header.write_ahead_log = bytes[kWriteVersionOffset] == kWriteAheadLogVersion ||
                             bytes[kReadVersionOffset] == kWriteAheadLogVersion;
    header.change_counter = BigEndian32(bytes + kChangeCounterOffset);
    header.schema_cookie = BigEndian32(bytes + kSchemaCookieOffset);
    return header;
}

std::optional<uint32_t> Hive::ChangeCounter() const {
    if (!header_ || header_->write_ahead_log)
        return std::nullopt;
    return header_->change_counter;
}

ErrorCode Hive::CheckSchemaIfChanged() {
    header_ = ReadHeader();
    // In a write-ahead log the header in the file may be older than the schema.
    if (!header_ || header_->write_ahead_log)
        return kErrorBadDb;
    if (header_->schema_cookie == checked_schema_cookie_)
        return kErrorSuccess;
    ErrorCode err = CheckSchema(empty_is_damage_);
    if (err != kErrorSuccess)
        return err;
    header_ = ReadHeader();
    if (!header_)
        return kErrorBadDb;
    checked_schema_cookie_ = header_->schema_cookie;
    return kErrorSuccess;
}

Hive::~Hive() {
    sqlite3_close_v2(db_);
}

ErrorCode Hive::Connect(const HiveLocation& where, bool create) {
    struct stat st {};
    if (lstat(where.file.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return FromErrno(errno);
        if (!create)
            return kErrorFileNotFound;
        if (where.immutable)
            return kErrorAccessDenied;  // only root makes the machine hive
        ErrorCode err = CreateHiveFile(where);
        if (err != kErrorSuccess)
            return err;
        if (lstat(where.file.c_str(), &st) != 0)
            return FromErrno(errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != where.owner)
        return kErrorAccessDenied;
    const bool made_private = !where.good_copy.empty() && (st.st_mode & 07777) != where.file_mode;
    if (made_private) {
        MakePrivate(where);
        if (lstat(where.file.c_str(), &st) != 0)
            return FromErrno(errno);
    }
    ErrorCode err = Open(where);
    if (err != kErrorSuccess)
        return err;
    // The file as it was found before it was opened: if another took its place since, the
    // next use sees a difference and connects again.
    identity_ = IdentityOf(st);
    // What the users read is made from the hive that now only root reads.
    if (made_private)
        Publish();
    return kErrorSuccess;
}

ErrorCode Hive::Open(const HiveLocation& where) {
    const int rc =
        where.immutable
            ? sqlite3_open_v2(ImmutableUri(where.file).c_str(), &db_,
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW |
                                  SQLITE_OPEN_FULLMUTEX,
                              nullptr)
            : sqlite3_open_v2(where.file.c_str(), &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                              nullptr);
    if (rc != SQLITE_OK)
        return db_ != nullptr ? SqliteError(db_, rc) : kErrorNotEnoughMemory;
    sqlite3_extended_result_codes(db_, 1);
    read_only_ = sqlite3_db_readonly(db_, "main") == 1;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A hive file may come from its user: its schema gets no say in what runs.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxRowBytes);
    ErrorCode err = Exec(db_, "PRAGMA foreign_keys = ON; PRAGMA cell_size_check = ON");
    if (err != kErrorSuccess)
        return err;
    empty_is_damage_ = where.empty_is_damage;
    immutable_ = where.immutable;
    good_copy_ = where.good_copy;
    err = CheckSchema(empty_is_damage_);
    if (err != kErrorSuccess)
        return err;
    header_ = ReadHeader();
    if (!header_)
        return kErrorBadDb;
    checked_schema_cookie_ = header_->schema_cookie;
    return kErrorSuccess;
}

void Hive::MakePrivate(const HiveLocation& where) {
    // A user who once could open the hive may have it open still, and hold its locks: the
    // file is replaced, not just shut. The copy is taken under a shared lock, the one lock her
    // read locks cannot keep from root; while it is held no commit lands in the old file.
    HiveLocation as_found = where;
    as_found.good_copy.clear();
    Hive found;
    const UniqueFd folder = OpenFolder(where.file.parent_path());
    ErrorCode err = folder.ok() ? found.Open(as_found) : FromErrno(errno);
    if (err == kErrorSuccess) {
        err = found.WithCommittedBytes([&](const std::string& bytes) {
            return WriteHiveFile(folder.get(), where.file.filename().string(), bytes,
                                 where.file_mode, /*replace=*/true);
        });
    }
    if (err == kErrorSuccess)
        return;
    // Not readable as a hive: at least nobody opens it anew.
    const UniqueFd file(open(where.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.ok())
        fchmod(file.get(), where.file_mode);
}

ErrorCode Hive::WithCommittedBytes(const std::function<ErrorCode(const std::string&)>& then) {
    if (sqlite3_get_autocommit(db_) == 0)
        return kErrorBusy;  // this connection's own change is not committed yet
    ErrorCode err = Exec(db_, "BEGIN");
    if (err != kErrorSuccess)
        return err;
    // The first read takes the shared lock (and rolls back a save a crash cut short).
    int rc = SQLITE_OK;
    if (!QueryInt(db_, "SELECT count(*) FROM keys WHERE id = 1", &rc))
        err = rc == SQLITE_OK ? kErrorBadDb : SqliteError(db_, rc);
    sqlite3_file* file = nullptr;
    if (err == kErrorSuccess &&
        (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
         file == nullptr || file->pMethods == nullptr))
        err = kErrorInvalidHandle;
    sqlite3_int64 size = 0;
    if (err == kErrorSuccess && file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        err = kErrorReadFault;
    if (err == kErrorSuccess && static_cast<uint64_t>(size) > kMaxHiveFileBytes)
        err = kErrorBadDb;
    std::string bytes;
    if (err == kErrorSuccess) {
        bytes.resize(static_cast<size_t>(size));
        for (sqlite3_int64 at = 0; at < size && err == kErrorSuccess;) {
            const int chunk = static_cast<int>(
                std::min<sqlite3_int64>(size - at, static_cast<sqlite3_int64>(kCopyChunkBytes)));
            if (file->pMethods->xRead(file, bytes.data() + at, chunk, at) != SQLITE_OK)
                err = kErrorReadFault;
            at += chunk;
        }
    }
    if (err == kErrorSuccess)
        err = then(bytes);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return err;
}

ErrorCode Hive::Publish(bool unless_current) {
    if (good_copy_.empty())
        return kErrorSuccess;
    const UniqueFd folder = OpenFolder(good_copy_.parent_path());
    if (!folder.ok())
        return FromErrno(errno);
    // Renamed into place while the hive's shared lock is held: no later commit, and so no
    // later copy, can come before it.
    return WithCommittedBytes([&](const std::string& bytes) {
        if (unless_current) {
            auto current = ReadSmallFile(good_copy_, kMaxHiveFileBytes);
            if (current && *current == bytes)
                return kErrorSuccess;
        }
        ErrorCode err = CheckHiveBytes(bytes);
        if (err != kErrorSuccess)
            return err;  // a damaged hive never becomes the good copy
        return WriteHiveFile(folder.get(), good_copy_.filename().string(), bytes, 0644,
                             /*replace=*/true);
    });
}

ErrorCode Hive::CheckSchema(bool empty_is_damage) {
    int rc = SQLITE_OK;
    auto version = QueryInt(db_, "PRAGMA user_version", &rc);
    if (!version)
        return SqliteError(db_, rc);
    if (*version == 0 && empty_is_damage)
        return kErrorBadDb;
    if (*version == 0) {
        if (read_only_)
            return kErrorFileNotFound;  // created but never written: nothing to read yet
        WriteScope scope(*this);
        if (scope.error() != kErrorSuccess)
            return scope.error();
        version = QueryInt(db_, "PRAGMA user_version", &rc);
        auto objects = QueryInt(db_, "SELECT count(*) FROM sqlite_schema", &rc);
        if (!version || !objects)
            return SqliteError(db_, rc);
        if (*version == 0) {
            if (*objects != 0)
                return kErrorBadDb;
            ErrorCode err = Exec(db_, kCreateSchema);
            if (err != kErrorSuccess)
                return err;
        }
        ErrorCode err = scope.Commit();
        if (err != kErrorSuccess)
            return err;
    }
    return CheckLayout(db_);
}

ErrorCode WriteNewHiveFile(const std::filesystem::path& folder, int folder_fd,
                           const std::string& temp_name, mode_t mode,
                           const std::function<ErrorCode(sqlite3*)>& fill) {
    RemoveFileAt(folder_fd, temp_name);
    {
        const UniqueFd file = CreateNewFileAt(folder_fd, temp_name, O_WRONLY, mode);
        if (!file.ok())
            return FromErrno(errno);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2((folder / temp_name).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    ErrorCode err = rc == SQLITE_OK ? kErrorSuccess
                                    : (db != nullptr ? SqliteError(db, rc) : kErrorNotEnoughMemory);
    if (err == kErrorSuccess) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        err = Exec(db, "PRAGMA foreign_keys = ON; BEGIN IMMEDIATE");
    }
    if (err == kErrorSuccess)
        err = Exec(db, kCreateSchema);
    if (err == kErrorSuccess && fill)
        err = fill(db);
    if (err == kErrorSuccess)
        err = Exec(db, "COMMIT");
    sqlite3_close_v2(db);
    if (err != kErrorSuccess)
        RemoveFileAt(folder_fd, temp_name);
    return err;
}

ErrorCode SqliteError(sqlite3* db, int rc) {
    // A save cut short by a crash leaves a journal that only a writer can roll back; until the
    // hive's owner opens it again, readers without write rights must wait.
    if (rc == SQLITE_READONLY_ROLLBACK)
        return kErrorBusy;
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return kErrorSuccess;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kErrorBusy;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return kErrorAccessDenied;
        case SQLITE_NOMEM:
            return kErrorNotEnoughMemory;
        case SQLITE_FULL:
            return kErrorDiskFull;
        case SQLITE_CONSTRAINT:
            return kErrorKeyDeleted;  // the only constraint a valid call can hit: a gone parent
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: {
            int err = sqlite3_system_errno(db);
            return err != 0 ? FromErrno(err) : kErrorReadFault;
        }
        default:
            return kErrorBadDb;
    }
}

WriteScope::WriteScope(Hive& hive) : hive_(hive), db_(hive.db()) {
    nested_ = sqlite3_get_autocommit(db_) == 0;
    error_ = Exec(db_, nested_ ? "SAVEPOINT write_scope" : "BEGIN IMMEDIATE");
    open_ = error_ == kErrorSuccess;
}

WriteScope::~WriteScope() {
    if (!open_)
        return;
    if (nested_)
        sqlite3_exec(db_, "ROLLBACK TO write_scope; RELEASE write_scope", nullptr, nullptr,
                     nullptr);
    else
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

ErrorCode WriteScope::Commit() {
    if (!open_)
        return error_ != kErrorSuccess ? error_ : kErrorInvalidFunction;
    ErrorCode err = Exec(db_, nested_ ? "RELEASE write_scope" : "COMMIT");
    if (err != kErrorSuccess)
        return err;
    open_ = false;
    // A change that other users cannot see yet is not done.
    return nested_ ? kErrorSuccess : hive_.Publish();
}

}  // namespace platform::registry::detail
