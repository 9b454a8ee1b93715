/*
 * Tests the error-log writer through its public functions. LogEntryBytes formats an entry,
 * TrimSearchOffset and TrimLogFile cut an over-limit log down to a tail that starts at an entry,
 * and WriteLogEntry appends entries for a class under a limit given in KB. The tests also check
 * that links, pipes and files owned by others at the log's name are left alone, and that entries
 * fall back to a per-user folder when the named folder cannot be written. DirectoryAcceptsFiles
 * probes a folder without disturbing what it holds. The LogFolderTest fixture gives each test a
 * fresh "logs" folder and a directory descriptor that TrimLogFile needs.
 */
#include "messages/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "messages/class_log.h"
#include "platform/impersonation.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;
using stwtest::ReadFileBytes;
using stwtest::WriteFileBytes;

// Class number passed to WriteLogEntry; its entries land in the file named by kErrorLog, which is
// what these tests read back.
constexpr uint32_t kError = 1;
constexpr const char* kErrorLog = "STWK_Log_Error.txt";

// Only the calendar fields are set and the rest stay zero. std::tm counts years from 1900 and
// months from 0, so At(2026, 12, 14, ...) gives tm_year 126 and tm_mon 11.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The expected bytes show the stamp layout: month, day and hour carry no leading zero, while
// minutes and seconds always have two digits.
TEST(LogEntryTest, EntryIsDateTimeLineTextAndBlankLineInCrLf) {
    // Table texts end in CR LF themselves, which the line-feed conversion stores as CR CR LF.
    EXPECT_EQ(
        stelltext::LogEntryBytes(u"Pipe name must be specified.\r\n", At(2026, 12, 14, 15, 1, 57)),
        "[12/14/2026 3:01:57 PM]\r\nPipe name must be specified.\r\r\n\r\n\r\n");
    // A text without its own line end gets one CR LF plus a blank line. Hour 0 shows as 12 AM,
    // minute 5 as "05", and é is stored as the UTF-8 bytes C3 A9.
    EXPECT_EQ(stelltext::LogEntryBytes(u"caf\u00e9", At(2027, 1, 2, 0, 5, 9)),
              "[1/2/2027 12:05:09 AM]\r\ncaf\xC3\xA9\r\n\r\n");
}

// Each step moves the offset halfway toward the end of the file until the bytes after it fit the
// limit. For 5000 and 1024 the remainder goes 2500, 1250, 625.
TEST(TrimOffsetTest, HalvesUntilTheRemainderFits) {
    EXPECT_EQ(stelltext::TrimSearchOffset(5000, 1024), 4375u);  // 2500, 3750, 4375
    // 2000 exceeds 1024, so at least one halving happens; the remainder of 1000 then fits.
    EXPECT_EQ(stelltext::TrimSearchOffset(2000, 1024), 1000u);  // one halving at least
    // Sizes past 32 bits stay exact.
    const uint64_t limit = uint64_t{4194304} * 1024;
    // limit is 2^32 bytes. The first halving gives limit/2 + 1 with a remainder of the same size,
    // which fits, so the exact result shows no 32-bit truncation.
    EXPECT_EQ(stelltext::TrimSearchOffset(limit + 2, limit), limit / 2 + 1);
}

class LogFolderTest : public testing::Test {
  protected:
    // The directory descriptor is what TrimLogFile takes, so a failed open ends the test before
    // any trim runs.
    void SetUp() override {
        folder_ = root_ / "logs";
        fs::create_directories(folder_);
        dir_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd_, 0);
    }
    void TearDown() override { close(dir_fd_); }
    // WriteLogEntry and DirectoryAcceptsFiles take folders as UTF-16, so the path is converted
    // from its UTF-8 form.
    std::u16string Folder() const { return platform::Utf8ToUtf16(folder_.string()); }
    fs::path Log() const { return folder_ / kErrorLog; }

    stwtest::TempRoot root_;
    fs::path folder_;
    int dir_fd_ = -1;
};

// Entries of `size` bytes each: "[" at the start of a line, then filler, then CR LF.
std::string Entries(int count, size_t size, char fill) {
    // Each entry is exactly `size` bytes: 1 for "[", size - 3 of filler, and 2 for CR LF.
    // Entries(50, 100, ...) is therefore 5000 bytes with an entry start at every multiple of 100.
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "[" + std::string(size - 3, fill) + "\r\n";
    return out;
}

// The kept tail is the last 600 bytes, six whole entries. The trim writes it under the ".tmp"
// name, which must be gone afterward.
TEST_F(LogFolderTest, TrimKeepsTailFromFirstEntryAfterTheSearchOffset) {
    // 50 entries of 100 bytes: the search starts at 4375, the next entry begins at 4400.
    const std::string content = Entries(50, 100, 'a');
    WriteFileBytes(Log(), content);
    stelltext::TrimLogFile(dir_fd_, kErrorLog, 1024);
    EXPECT_EQ(ReadFileBytes(Log()), content.substr(4400));
    EXPECT_FALSE(fs::exists(folder_ / "STWK_Log_Error.txt.tmp"));
}

// The only "[" is at offset 0, before the search offset of 4375. With no entry start in the tail,
// the whole file is deleted rather than left over the limit.
TEST_F(LogFolderTest, TrimDeletesFileWithoutEntryStartInTheTail) {
    WriteFileBytes(Log(), "[" + std::string(4999, 'x'));
    stelltext::TrimLogFile(dir_fd_, kErrorLog, 1024);
    EXPECT_FALSE(fs::exists(Log()));
}

// Both calls must append to the 5000-byte file unchanged: the first with a limit that wraps, the
// second with 0.
TEST_F(LogFolderTest, ZeroOrHugeLimitNeverTrims) {
    const std::string content = Entries(50, 100, 'b');
    WriteFileBytes(Log(), content);
    // 4194304 KB is 0 in 32 bits: it must not turn into an endless cut.
    stelltext::WriteLogEntry(kError, u"one", Folder(), 4194304);
    stelltext::WriteLogEntry(kError, u"two", Folder(), 0);
    const std::string after = ReadFileBytes(Log());
    ASSERT_GT(after.size(), content.size());
    EXPECT_EQ(after.substr(0, content.size()), content);
    EXPECT_NE(after.find("]\r\ntwo\r\n\r\n"), std::string::npos);
}

// A log never outgrows its limit: without room for its tail elsewhere it goes, whole.
TEST_F(LogFolderTest, TrimDeletesLogWhenTheTailCannotBeWrittenElsewhere) {
    // A non-empty directory holds the temporary name, so the tail cannot be written there. The log
    // is removed and the directory is left as it was.
    WriteFileBytes(Log(), Entries(50, 100, 'c'));
    fs::create_directories(folder_ / "STWK_Log_Error.txt.tmp" / "occupied");
    stelltext::TrimLogFile(dir_fd_, kErrorLog, 1024);
    EXPECT_FALSE(fs::exists(Log()));
    EXPECT_TRUE(fs::exists(folder_ / "STWK_Log_Error.txt.tmp" / "occupied"));
}

// A limit of 1 means 1024 bytes. Sixty entries exceed that, so trimming must keep the file within
// the limit, starting at an entry, with the newest entry kept and the oldest gone.
TEST_F(LogFolderTest, WritesEntryAndKeepsFileWithinLimit) {
    for (int i = 0; i < 60; ++i)
        stelltext::WriteLogEntry(kError, u"entry " + platform::ToU16(std::to_string(i)), Folder(),
                                 1);
    const std::string log = ReadFileBytes(Log());
    EXPECT_LE(log.size(), 1024u);
    ASSERT_EQ(log[0], '[');
    EXPECT_NE(log.find("]\r\nentry 59\r\n\r\n"), std::string::npos);
    EXPECT_EQ(log.find("entry 0\r\n"), std::string::npos);
}

// With a symlink at the log name, the target keeps its bytes and the link itself stays in place.
TEST_F(LogFolderTest, SymbolicLinksAtLogAndTemporaryNamesAreNotFollowed) {
    const fs::path target = root_ / "target.txt";
    WriteFileBytes(target, "precious");
    fs::create_symlink(target, Log());
    stelltext::WriteLogEntry(kError, u"into the link?", Folder(), 0);
    EXPECT_EQ(ReadFileBytes(target), "precious");
    EXPECT_TRUE(fs::is_symlink(Log()));

    // A link planted at the temporary name is replaced, not written through.
    fs::remove(Log());
    // The trim still yields the 600-byte tail from offset 4400, with the link at ".tmp" replaced
    // instead of written through.
    WriteFileBytes(Log(), Entries(50, 100, 'd'));
    fs::create_symlink(target, folder_ / "STWK_Log_Error.txt.tmp");
    stelltext::TrimLogFile(dir_fd_, kErrorLog, 1024);
    EXPECT_EQ(ReadFileBytes(target), "precious");
    EXPECT_EQ(ReadFileBytes(Log()).size(), 600u);
}

// The log name and target.txt share one inode, so writing the log would change the other file; it
// must stay "other".
TEST_F(LogFolderTest, HardLinkedLogIsNotWritten) {
    const fs::path target = root_ / "other.txt";
    WriteFileBytes(target, "other");
    fs::create_hard_link(target, Log());
    stelltext::WriteLogEntry(kError, u"x", Folder(), 0);
    EXPECT_EQ(ReadFileBytes(target), "other");
}

// Both writes go to FallbackLogFolder for the current user. The marker appears exactly once,
// before "first", and the file still opens with "[", so the marker is itself an entry.
TEST_F(LogFolderTest, UnwritableFolderFallsBackWithOneMarker) {
    const std::u16string missing = Folder() + u"/missing";
    stelltext::WriteLogEntry(kError, u"first", missing, 0);
    stelltext::WriteLogEntry(kError, u"second", missing, 0);
    auto fallback = stelltext::FallbackLogFolder(geteuid());
    ASSERT_TRUE(fallback);
    const std::string log = ReadFileBytes(*fallback / kErrorLog);
    const std::string marker = "Unable to write to logging directory, using temporary directory.";
    const size_t first_marker = log.find(marker);
    ASSERT_NE(first_marker, std::string::npos) << log;
    EXPECT_EQ(log.find(marker, first_marker + 1), std::string::npos);
    EXPECT_LT(first_marker, log.find("first"));
    EXPECT_LT(log.find("first"), log.find("second"));
    EXPECT_EQ(log.rfind("[", 0), 0u);
}

// A user's entries that cannot go to the folder the user named go to a folder of the user's own,
// which nobody else can read, never to a shared one.
TEST_F(LogFolderTest, AUsersFallbackIsPrivateToTheUser) {
    // A world-writable sticky tmp folder is made under the root to offer a shared place. The test
    // ends by checking it stayed empty.
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    fs::create_directories(root_ / "tmp");
    chmod((root_ / "tmp").c_str(), 01777);
    {
        // The write happens as alice until this scope ends. WriteLogEntry reports kWritten even
        // though the named folder is missing.
        platform::Impersonation as_alice(alice.uid);
        ASSERT_TRUE(as_alice.ok());
        EXPECT_EQ(stelltext::WriteLogEntry(kError, u"alice's secret", Folder() + u"/missing", 0),
                  stelltext::LogWrite::kWritten);
    }
    // The fallback must lie under alice's home, and both the file and its folder must be owned by
    // alice with no group or other permission bits.
    const fs::path fallback = *stelltext::FallbackLogFolder(alice.uid);
    EXPECT_EQ(fallback.string().rfind(home.string(), 0), 0u) << fallback;
    EXPECT_NE(ReadFileBytes(fallback / kErrorLog).find("alice's secret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((fallback / kErrorLog).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_EQ(st.st_mode & 077, 0u) << "no one else may read it";
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// A pipe planted at a log's name would block a writer that opened it for writing, or hand the
// entries to whoever reads it: it is neither waited on nor written.
TEST_F(LogFolderTest, APipeAtALogsNameNeitherBlocksNorReceivesEntries) {
    // The write runs on another thread so a blocking open shows up as a timeout instead of a
    // silent wait. It must report kNotWritten and leave the pipe in place.
    ASSERT_EQ(mkfifo(Log().c_str(), 0600), 0);
    auto write = std::async(std::launch::async, [&] {
        return stelltext::WriteLogEntry(kError, u"not for the pipe", Folder(), 1);
    });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the writer blocked on the pipe";
    EXPECT_EQ(write.get(), stelltext::LogWrite::kNotWritten);
    EXPECT_TRUE(fs::is_fifo(Log()));

    // With a reader at the other end, the pipe still gets nothing.
    const int reader = open(Log().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(stelltext::WriteLogEntry(kError, u"not for the pipe", Folder(), 1),
              stelltext::LogWrite::kNotWritten);
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    // The folder's other logs go on.
    EXPECT_EQ(stelltext::WriteLogEntry(2, u"unknown class", Folder(), 1),
              stelltext::LogWrite::kWritten);
}

// The probe must succeed without touching WT00001.TXT or leaving a probe file, so the folder still
// holds one entry. A missing folder, an empty path and a 300-character name component all give
// false.
TEST_F(LogFolderTest, ProbeLeavesExistingFilesAlone) {
    WriteFileBytes(folder_ / "WT00001.TXT", "mine");
    EXPECT_TRUE(stelltext::DirectoryAcceptsFiles(Folder()));
    EXPECT_EQ(ReadFileBytes(folder_ / "WT00001.TXT"), "mine");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_))
        ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(stelltext::DirectoryAcceptsFiles(Folder() + u"/nope"));
    EXPECT_FALSE(stelltext::DirectoryAcceptsFiles(u""));
    EXPECT_FALSE(stelltext::DirectoryAcceptsFiles(Folder() + u"/" + std::u16string(300, u'a')));
}

// All 100000 names from WT00000.TXT to WT99999.TXT are taken with one-byte files; "WT%05d.TXT"
// needs 11 characters plus the terminator, within 16. With no name free, the probe gives false and
// every file keeps its size.
TEST_F(LogFolderTest, ProbeInFolderWithEveryNameTakenTouchesNothing) {
    for (int n = 0; n < 100000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "WT%05d.TXT", n);
        const int fd = openat(dir_fd_, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
    }
    EXPECT_FALSE(stelltext::DirectoryAcceptsFiles(Folder()));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(folder_)) {
        ++entries;
        ASSERT_EQ(e.file_size(), 1u) << e.path();
    }
    EXPECT_EQ(entries, 100000);
}

// A file owned by alice sits where a shared fallback log would go. Root's entry for the missing
// folder must not be appended to it.
TEST_F(LogFolderTest, LogOwnedBySomeoneElseInOpenFolderIsNotWritten) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    fs::create_directories(root_ / "tmp");
    chmod((root_ / "tmp").c_str(), 01777);
    const fs::path planted = root_ / "tmp" / kErrorLog;
    WriteFileBytes(planted, "alice's\n");
    ASSERT_EQ(chown(planted.c_str(), alice.uid, alice.gid), 0);
    stelltext::WriteLogEntry(kError, u"secret detail", Folder() + u"/missing", 0);
    EXPECT_EQ(ReadFileBytes(planted), "alice's\n");
}

// The folder is root's with mode 0755, so alice cannot create files there and the probe run as
// alice must say no.
TEST_F(LogFolderTest, ProbeAsUserFailsInFolderTheUserCannotWrite) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    chmod(folder_.c_str(), 0755);
    platform::Impersonation as_alice(alice.uid);
    ASSERT_TRUE(as_alice.ok());
    EXPECT_FALSE(stelltext::DirectoryAcceptsFiles(Folder()));
}

// The folder belongs to alice, so root's writes must leave a log owned by alice and within 1024
// bytes. Root's effective uid must be back afterward.
TEST_F(LogFolderTest, RootWritesUserFolderFilesAsTheOwner) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    ASSERT_EQ(chown(folder_.c_str(), alice.uid, alice.gid), 0);
    for (int i = 0; i < 40; ++i)
        stelltext::WriteLogEntry(kError, u"for alice", Folder(), 1);
    struct stat st {};
    ASSERT_EQ(stat(Log().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, alice.uid);
    EXPECT_LE(st.st_size, 1024);
    EXPECT_EQ(geteuid(), 0u);
}

}  // namespace
