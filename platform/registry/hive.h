#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "platform/win_error.h"

struct sqlite3;

// One SQLite hive file and this thread's connection to it. Internal to the registry.
namespace platform::registry::detail {

inline constexpr int kSchemaVersion = 1;
inline constexpr int64_t kRootKeyId = 1;

struct HiveLocation {
    std::filesystem::path file;
    uid_t owner = 0;
    mode_t file_mode = 0600;
    mode_t folder_mode = 0700;
};

HiveLocation MachineHiveLocation();
// nullopt-like: an empty file path when the user has no passwd entry.
HiveLocation UserHiveLocation(uid_t uid);

class Hive {
  public:
    // The calling thread's connection to the hive, opened when it has none. `create` makes the
    // file (and its folders, as the hive's owner) when it is missing; else a missing file is
    // kErrorFileNotFound.
    static ErrorCode Get(const HiveLocation& where, bool create, std::shared_ptr<Hive>& out);

    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    sqlite3* db() const { return db_; }
    bool read_only() const { return read_only_; }

  private:
    Hive() = default;
    ErrorCode Connect(const HiveLocation& where, bool create);
    ErrorCode CheckSchema();

    sqlite3* db_ = nullptr;
    bool read_only_ = true;
};

// The Windows number for an SQLite result on this connection.
ErrorCode SqliteError(sqlite3* db, int rc);

// A unit of change: a transaction of its own, or a savepoint inside the caller's Transaction.
// Undone when destroyed before Commit.
class WriteScope {
  public:
    explicit WriteScope(sqlite3* db);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    ErrorCode error() const { return error_; }
    ErrorCode Commit();

  private:
    sqlite3* db_;
    bool nested_ = false;
    bool open_ = false;
    ErrorCode error_ = kErrorSuccess;
};

}  // namespace platform::registry::detail
