// hive_locker: holds every lock its caller can take on the files and folders named, until it is
// killed, as a user bent on stalling others would.
//   hive_locker raw PATH...     a record lock on the whole file (for writing when the file opens
//                               for writing, else for reading), an open-file-description read
//                               lock, and flock (exclusive, else shared), each on a descriptor
//                               of its own
//   hive_locker sqlite PATH...  a transaction held open: exclusive when the database opens for
//                               writing, else a read transaction
// A folder named takes the locks on its descriptor and on every entry in it. Prints a line
// "held PATH WHAT" per lock taken, "writable PATH" per file opened for writing, then "ready".
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Opened {
    int fd = -1;
    bool writable = false;
};

Opened OpenForLocks(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return {open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), false};
    const int writable = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (writable >= 0)
        return {writable, true};
    return {open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), false};
}

void Held(const std::string& path, const char* what) {
    std::printf("held %s %s\n", path.c_str(), what);
}

// The descriptors stay open (and so their locks held) until the process ends.
void LockRaw(const std::string& path) {
    Opened first = OpenForLocks(path);
    if (first.fd < 0)
        return;
    if (first.writable)
        std::printf("writable %s\n", path.c_str());
    struct flock whole {};
    whole.l_type = first.writable ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(first.fd, F_SETLK, &whole) == 0)
        Held(path, first.writable ? "record-write" : "record-read");
    const Opened second = OpenForLocks(path);
    struct flock description {};
    description.l_type = F_RDLCK;
    description.l_whence = SEEK_SET;
    if (second.fd >= 0 && fcntl(second.fd, F_OFD_SETLK, &description) == 0)
        Held(path, "description-read");
    const Opened third = OpenForLocks(path);
    if (third.fd >= 0 && flock(third.fd, LOCK_EX | LOCK_NB) == 0)
        Held(path, "flock-exclusive");
    else if (third.fd >= 0 && flock(third.fd, LOCK_SH | LOCK_NB) == 0)
        Held(path, "flock-shared");
}

void LockSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    const bool writable = access(path.c_str(), W_OK) == 0;
    if (sqlite3_open_v2(path.c_str(), &db, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    const char* sql = writable ? "BEGIN EXCLUSIVE" : "BEGIN; SELECT count(*) FROM sqlite_schema";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        Held(path, writable ? "sqlite-exclusive" : "sqlite-read");
    // The connection stays open, its transaction with it.
}

std::vector<std::string> WithEntries(const std::string& path) {
    std::vector<std::string> all{path};
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return all;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            all.push_back(path + "/" + entry->d_name);
    }
    closedir(dir);
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    if (mode != "raw" && mode != "sqlite")
        return 2;
    for (int i = 2; i < argc; ++i) {
        for (const std::string& path : WithEntries(argv[i])) {
            if (mode == "raw")
                LockRaw(path);
            else
                LockSqlite(path);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
