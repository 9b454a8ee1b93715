#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/win_error.h"

struct sqlite3;

// One SQLite hive file and this thread's connection to it. Internal to the registry.
//
// A thread keeps its connections open between uses (a few per thread, the least recently used
// going first) for as long as they stay valid: the path still names the file that was opened,
// with the same owner and mode, and the schema is the one that was checked. A child process
// never uses its parent's connections.
//
// The machine hive is root's alone (mode 0600): a user who could open it could hold its locks
// and stall every writer. After each change root commits, a whole copy of it is written beside
// it and renamed into place, readable by all: the last good copy. Other users read that copy,
// which is never changed in place, without taking any lock; and a damaged hive is restored
// from it.
namespace platform::registry::detail {

inline constexpr int kSchemaVersion = 1;
inline constexpr int64_t kRootKeyId = 1;

struct HiveLocation {
    std::filesystem::path file;
    uid_t owner = 0;
    uid_t as = 0;  // the effective user the hive is reached as
    mode_t file_mode = 0600;
    mode_t folder_mode = 0700;
    // An empty file found at the name is damage, not a hive to set up: hive files are made
    // whole, so an empty one was cut short (only the service's start replaces it, keeping it).
    bool empty_is_damage = false;
    // Root's machine hive: where each commit publishes the good copy, from which a missing
    // hive is made again.
    std::filesystem::path good_copy;
    // The good copy as others read it: replaced whole, never written in place, read unlocked.
    bool immutable = false;
};

// The machine hive as `as` reaches it: root the hive itself, anyone else its good copy.
HiveLocation MachineHiveLocation(uid_t as);
// An empty file path when the user has no passwd entry.
HiveLocation UserHiveLocation(uid_t uid, uid_t as);

// The hive's own file, and its last good copy.
std::filesystem::path MachineHiveFile();
std::filesystem::path MachineGoodCopyFile();

// Largest hive file read whole (a good copy written, checked or restored).
inline constexpr size_t kMaxHiveFileBytes = 256u << 20;

struct HiveCounts {
    uint64_t keys = 0;  // the root key not counted
    uint64_t values = 0;
};

// Whether the bytes are a whole hive of this layout: a database in rollback-journal mode that
// passes its own check and holds the schema. kErrorBadDb when not.
ErrorCode CheckHiveBytes(const std::string& bytes, HiveCounts* counts = nullptr);
// A file of root's that holds a whole hive: its bytes; none when it is missing or not whole.
std::optional<std::string> ReadWholeHiveFile(const std::filesystem::path& file,
                                             HiveCounts* counts = nullptr);
// Writes the bytes as a new file `name` in the folder open as `folder_fd` (taking the name only
// when nothing has it, or replacing what has it), whole and on the disk before it has the name.
ErrorCode WriteHiveFile(int folder_fd, const std::string& name, const std::string& bytes,
                        mode_t mode, bool replace);

// Connections an idle thread keeps; more stay open only while keys use them.
inline constexpr size_t kKeptConnections = 4;

// What names a hive file: a file put in its place is another hive.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class Hive {
  public:
    // The calling thread's connection to the hive, opened when it has none. `create` makes the
    // file (and its folders, as the hive's owner) when it is missing; else a missing file is
    // kErrorFileNotFound.
    static ErrorCode Get(const HiveLocation& where, bool create, std::shared_ptr<Hive>& out);
    // Closes the calling thread's kept connection to the hive (keys that still hold it keep it
    // until they go): before its file is removed.
    static void Forget(const HiveLocation& where);

    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    sqlite3* db() const { return db_; }
    bool read_only() const { return read_only_; }
    const FileIdentity& identity() const { return identity_; }

    // The file's change counter as this thread's last Get read it, which every committed
    // change moves; none when the header could not be read or the hive keeps its changes in a
    // write-ahead log, where the counter stands still.
    std::optional<uint32_t> ChangeCounter() const;

    // After a commit: writes the good copy from what is committed now, when this is root's
    // machine hive. kErrorBadDb, leaving the last good copy as it was, when the hive does not
    // pass its check. `unless_current`: nothing is written when the copy holds the same bytes.
    ErrorCode Publish(bool unless_current = false);
    // The committed bytes of the hive, read under a shared lock through the connection's own
    // file handle; `then` runs on them while the lock is still held, so no commit lands first.
    ErrorCode WithCommittedBytes(const std::function<ErrorCode(const std::string&)>& then);

  private:
    struct Header {
        uint32_t change_counter = 0;
        uint32_t schema_cookie = 0;
        bool write_ahead_log = false;
    };

    Hive() = default;
    ErrorCode Connect(const HiveLocation& where, bool create);
    ErrorCode Open(const HiveLocation& where);
    // Replaces a machine hive that users could open by a copy only root can open.
    static void MakePrivate(const HiveLocation& where);
    ErrorCode CheckSchema(bool empty_is_damage);
    // Reads the header again, and checks the schema again when it changed since it was
    // checked.
    ErrorCode CheckSchemaIfChanged();
    bool StillValid(const HiveLocation& where);
    // The database header, read through the connection's own file handle: opening the file
    // again and closing it would drop the connection's locks.
    std::optional<Header> ReadHeader() const;

    sqlite3* db_ = nullptr;
    bool read_only_ = true;
    bool empty_is_damage_ = false;
    bool immutable_ = false;
    std::filesystem::path good_copy_;
    FileIdentity identity_;
    uint32_t checked_schema_cookie_ = 0;
    std::optional<Header> header_;  // as the last Get found it
};

// Makes a hive file with the schema under `temp_name` in the folder open as `folder_fd`, runs
// `fill` on it (when given) in the same transaction, and closes it; the caller gives it its
// name. A file left under that name is removed first.
ErrorCode WriteNewHiveFile(const std::filesystem::path& folder, int folder_fd,
                           const std::string& temp_name, mode_t mode,
                           const std::function<ErrorCode(sqlite3*)>& fill = {});

// The Windows number for an SQLite result on this connection.
ErrorCode SqliteError(sqlite3* db, int rc);

// A unit of change: a transaction of its own, or a savepoint inside the caller's Transaction.
// Undone when destroyed before Commit; the commit of a transaction of its own publishes the
// machine hive's good copy.
class WriteScope {
  public:
    explicit WriteScope(Hive& hive);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    ErrorCode error() const { return error_; }
    ErrorCode Commit();

  private:
    Hive& hive_;
    sqlite3* db_;
    bool nested_ = false;
    bool open_ = false;
    ErrorCode error_ = kErrorSuccess;
};

}  // namespace platform::registry::detail
