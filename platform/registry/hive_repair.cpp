#include "platform/registry/hive_repair.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>

#include "platform/files/file_status.h"
#include "platform/files/folders_below.h"
#include "platform/files/remove_file.h"
#include "platform/identity.h"
#include "platform/registry/hive.h"

namespace platform::registry {
namespace {

using detail::SqliteError;

// How long the check waits for a writer that holds the hive.
constexpr int kCheckBusyTimeoutMs = 2000;
// Names tried for the kept file within one second.
constexpr int kKeptNameAttempts = 100;

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return Statement(stmt);
}

// A writer mid-save, or a save a crash cut short that only a writer may roll back: the hive is
// not to be judged by a reader now.
bool InUse(int rc) {
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED ||
           rc == SQLITE_READONLY_ROLLBACK;
}

// Opens the hive for reading and runs the database's own check: the open connection when the
// hive is damaged (for the rows it still gives), none with *damage kNone when it is sound or in
// use.
Database CheckHive(const std::filesystem::path& file, MachineHiveRepair& report) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        report.damage = HiveDamage::kCorrupt;
        report.finding = db ? sqlite3_errmsg(db.get()) : "out of memory";
        return db;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kCheckBusyTimeoutMs);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    Statement check = Prepare(db.get(), "PRAGMA quick_check(1)");
    rc = check ? sqlite3_step(check.get()) : sqlite3_errcode(db.get());
    if (rc == SQLITE_ROW) {
        const unsigned char* first = sqlite3_column_text(check.get(), 0);
        const std::string verdict = first != nullptr ? reinterpret_cast<const char*>(first) : "";
        if (verdict == "ok")
            return nullptr;
        report.damage = HiveDamage::kCorrupt;
        report.finding = verdict;
        return db;
    }
    if (InUse(rc))
        return nullptr;
    report.damage = HiveDamage::kCorrupt;
    report.finding = sqlite3_errmsg(db.get());
    return db;
}

// Copies rows from a query on the damaged hive into the new one until the end or the first
// row that cannot be read; a row the new hive refuses (a key whose parent was lost) stays
// behind. The number copied.
uint64_t CopyRows(sqlite3* from, const char* select, sqlite3* to, const char* insert, int columns) {
    Statement reader = Prepare(from, select);
    Statement writer = Prepare(to, insert);
    if (!reader || !writer)
        return 0;
    uint64_t copied = 0;
    while (sqlite3_step(reader.get()) == SQLITE_ROW) {
        sqlite3_reset(writer.get());
        for (int column = 0; column < columns; ++column)
            sqlite3_bind_value(writer.get(), column + 1,
                               sqlite3_column_value(reader.get(), column));
        if (sqlite3_step(writer.get()) == SQLITE_DONE && sqlite3_changes(to) == 1)
            ++copied;
    }
    return copied;
}

std::string KeptName(const std::string& name, int attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string kept = name + ".damaged-" + stamp;
    return attempt == 0 ? kept : kept + "-" + std::to_string(attempt);
}

// Makes the good copy hold what the sound hive holds, when a write's copy was lost (a crash
// between the two, a copy removed by hand).
void RefreshGoodCopy() {
    std::shared_ptr<detail::Hive> hive;
    if (detail::Hive::Get(detail::MachineHiveLocation(kSystemUid), false, hive) == kErrorSuccess)
        hive->Publish(/*unless_current=*/true);
}

}  // namespace

MachineHiveRepair RepairMachineHive() {
    MachineHiveRepair report;
    const detail::HiveLocation where = detail::MachineHiveLocation(kSystemUid);
    report.hive = where.file;
    const std::filesystem::path folder = where.file.parent_path();
    const std::string name = where.file.filename().string();
    detail::HiveCounts counts;
    const auto found = StatusAtName(where.file);
    if (!found) {
        if (errno != ENOENT)
            return report;
        auto good = detail::ReadWholeHiveFile(where.good_copy, &counts);
        if (!good)
            return report;  // a new machine: made on first use
        report.damage = HiveDamage::kMissing;
        report.finding = "the file is missing";
        const UniqueFd folder_fd = OpenFolder(folder);
        report.error = folder_fd.ok() ? detail::WriteHiveFile(folder_fd.get(), name, *good,
                                                              where.file_mode, /*replace=*/false)
                                      : FromErrno(errno);
        if (report.error == kErrorAlreadyExists)
            report.error = kErrorSuccess;  // made meanwhile, by a write that started from it
        if (report.error == kErrorSuccess) {
            report.good_copy = where.good_copy;
            report.keys_saved = counts.keys;
            report.values_saved = counts.values;
        }
        return report;
    }
    // Anything else than root's own file the registry refuses on its own.
    if (!found->IsRegular() || found->owner != where.owner)
        return report;

    Database damaged;
    if (found->size == 0) {
        report.damage = HiveDamage::kEmpty;
        report.finding = "the file is empty";
    } else {
        damaged = CheckHive(where.file, report);
        if (report.damage == HiveDamage::kNone) {
            RefreshGoodCopy();
            return report;
        }
    }

    const UniqueFd folder_fd = OpenFolder(folder);
    if (!folder_fd.ok()) {
        report.error = FromErrno(errno);
        return report;
    }
    const std::string temp_name = name + ".repair-" + std::to_string(getpid());
    if (auto good = detail::ReadWholeHiveFile(where.good_copy, &counts)) {
        report.error = detail::WriteHiveFile(folder_fd.get(), temp_name, *good, where.file_mode,
                                             /*replace=*/true);
        report.good_copy = where.good_copy;
        report.keys_saved = counts.keys;
        report.values_saved = counts.values;
    } else {
        auto salvage = [&](sqlite3* fresh) -> ErrorCode {
            if (damaged) {
                // Parents were made before their children, so rows in id order find their
                // parent.
                report.keys_saved =
                    CopyRows(damaged.get(),
                             "SELECT id, parent, depth, name, folded FROM keys WHERE id > 1 "
                             "ORDER BY id",
                             fresh,
                             "INSERT OR IGNORE INTO keys(id, parent, depth, name, folded) "
                             "VALUES(?, ?, ?, ?, ?)",
                             5);
                report.values_saved =
                    CopyRows(damaged.get(), "SELECT key, name, folded, type, data FROM vals", fresh,
                             "INSERT OR IGNORE INTO vals(key, name, folded, type, data) "
                             "VALUES(?, ?, ?, ?, ?)",
                             5);
            }
            return kErrorSuccess;
        };
        report.error =
            detail::WriteNewHiveFile(folder, folder_fd.get(), temp_name, where.file_mode, salvage);
    }
    damaged.reset();
    if (report.error != kErrorSuccess)
        return report;

    // The damaged file gets a second name before the new one takes the first: at no moment is
    // there no hive at the name, and the damaged one is never lost.
    const auto still = StatusAtName(where.file);
    if (!still || !still->SameFileAs(*found)) {
        RemoveFileAt(folder_fd.get(), temp_name);
        report.error = kErrorBusy;  // another took its place meanwhile: judged at the next start
        return report;
    }
    for (int attempt = 0; attempt < kKeptNameAttempts; ++attempt) {
        const std::string kept = KeptName(name, attempt);
        if (linkat(folder_fd.get(), name.c_str(), folder_fd.get(), kept.c_str(), 0) == 0) {
            report.kept = folder / kept;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    if (report.kept.empty()) {
        report.error = FromErrno(errno);
        RemoveFileAt(folder_fd.get(), temp_name);
        return report;
    }
    if (renameat(folder_fd.get(), temp_name.c_str(), folder_fd.get(), name.c_str()) != 0) {
        report.error = FromErrno(errno);
        RemoveFileAt(folder_fd.get(), temp_name);
        return report;
    }
    // What was salvaged is now what the users read too.
    if (report.good_copy.empty())
        RefreshGoodCopy();
    return report;
}

}  // namespace platform::registry
