/*
 * Exercises the stelltext library through its C exports: message text from CreateUIMessage and
 * DeleteUIMessage, console and message-box output, the export table, and logging into per-class
 * files and syslog datagrams. StelltextLoggingTest restarts logging for each test under a fresh
 * TempRoot and tears it down afterwards, clearing any debug callback first. SyslogReceiver binds
 * the socket the library sends event entries to, so it must exist before LogMessage runs. Helper
 * child processes hold a log's lock or write one log concurrently to test locking and trimming.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "messages/class_log.h"
#include "messages/message_box.h"
#include "messages/stelltext.h"
#include "platform/folders.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copies the library's text and then frees it through DeleteUIMessage; a null result becomes
// "(null)" so a failed lookup shows up in the assertion message.
std::u16string Take(char16_t* text) {
    std::u16string copy = text == nullptr ? u"(null)" : std::u16string(text);
    DeleteUIMessage(text);
    return copy;
}

TEST(StelltextExportsTest, CreateUIMessageFormatsFromTheCallersList) {
    uint32_t length = 0;
    // The reported length counts UTF-16 units including the trailing CRLF: 28 characters plus 2
    // gives 30.
    EXPECT_EQ(Take(CreateUIMessage(0xE1020209, &length)), u"Pipe name must be specified.\r\n");
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(Take(CreateUIMessage(0xE1040401, nullptr)), u"Tallowmere Stellwick Error");
    // Inserts are filled from the variadic arguments in order: "Certificate: [x]", CRLF, CRLF, "y"
    // is 16 + 2 + 2 + 1 = 21 units.
    EXPECT_EQ(Take(CreateUIMessage(0x61050542, &length, u"x", u"y")), u"Certificate: [x]\r\n\r\ny");
    EXPECT_EQ(length, 21u);
    EXPECT_EQ(Take(CreateUIMessage(0x6109090E, nullptr, 12, u"Good")),
              u"Validation returned code 12 [Good].\r\n");
    // An identifier with no text gives the fixed failure text, whose 33 units are still reported.
    EXPECT_EQ(Take(CreateUIMessage(0xE1020299, &length)), u"Unable to retrieve error message.");
    EXPECT_EQ(length, 33u);
    // A NULL string argument gives the failure text rather than a crash.
    EXPECT_EQ(Take(CreateUIMessage(0x61050511, nullptr, static_cast<const char16_t*>(nullptr))),
              u"Unable to retrieve error message.");
    // System texts: the arguments are not read and not applied.
    EXPECT_EQ(Take(CreateUIMessage(5, &length, u"%1")), u"Access is denied.\r\n");
    // Both results pass through Take, so DeleteUIMessage must accept anything either export
    // returns, and a null pointer too.
    EXPECT_EQ(Take(GetBrandedName()), u"Tallowmere Stellwick\r\n");
    DeleteUIMessage(nullptr);
}

TEST(StelltextExportsTest, ConsoleAndMessageBoxWithoutWindow) {
    testing::internal::CaptureStdout();
    // The console export prints its text verbatim: neither printf specifiers nor inserts are
    // applied.
    LogMessageToConsole(0x6108081D, u"100% %s %1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100% %s %1");

    testing::internal::CaptureStderr();
    // With no handler installed and no window, the box writes its caption and text to stderr and
    // answers Cancel for an OK/Cancel box.
    EXPECT_EQ(TWMessageBox(0xE1040401, 0xE1050552, stelltext::kMbOkCancel, u"lost"),
              stelltext::kIdCancel);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Tallowmere Stellwick Error"), std::string::npos) << err;
    EXPECT_NE(err.find("Monitor Error: lost"), std::string::npos) << err;

    // The handler gets the caption, text and style flags; returning OK only for this exact text
    // shows the inserted argument follows the "Monitor Error: " prefix and a trailing CRLF is
    // added.
    stelltext::SetMessageBoxHandler([](std::u16string_view, std::u16string_view text, uint32_t) {
        return text == u"Monitor Error: shown\r\n" ? stelltext::kIdOk : 0;
    });
    EXPECT_EQ(TWMessageBox(0xE1040401, 0xE1050552, stelltext::kMbOkCancel, u"shown"),
              stelltext::kIdOk);
    // Cleared so later tests see the default stderr behaviour again.
    stelltext::SetMessageBoxHandler(nullptr);
}

// Every dynamic symbol the library defines must be either one of these C names or a demangled C++
// name in the stelltext namespace, and every C name must be present.
TEST(StelltextExportsTest, LibraryExportsOnlyItsInterface) {
    const std::vector<std::string> c_exports = {
        "InitializeLogging",   "TeardownLogging",  "CreateUIMessage",      "DeleteUIMessage",
        "SetDebugLogCallback", "LogMessage",       "DoLogMessage",         "TWMessageBox",
        "LogMessageToConsole", "LogMessageToFile", "LogMessageToEventLog", "TestDirForWriting",
        "GetBrandedName"};
    const auto nm = stwtest::RunCommand(
        {"nm", "-D", "--defined-only", "-C", stwtest::BuildTool("messages/libstelltext.so")});
    ASSERT_EQ(nm.exit_code, 0) << nm.err;
    std::istringstream lines(nm.out);
    size_t found = 0;
    for (std::string line; std::getline(lines, line);) {
        // nm -D prints "address type name", so the name starts after the second space;
        // --defined-only keeps the address column on every line.
        const std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        if (std::find(c_exports.begin(), c_exports.end(), name) != c_exports.end())
            ++found;
        else
            EXPECT_EQ(name.rfind("stelltext::", 0), 0u) << "unexpected export " << name;
    }
    // Each listed name matches at most once, so the count equals the list size only when all are
    // exported.
    EXPECT_EQ(found, c_exports.size());
}

// Datagrams sent to <root>/dev/log, as the syslog daemon would receive them.
class SyslogReceiver {
  public:
    // The socket path comes from platform::SyslogSocketPath, which these tests place under the
    // TempRoot, so nothing reaches the machine's real syslog.
    SyslogReceiver() {
        const fs::path path = platform::SyslogSocketPath();
        fs::create_directories(path.parent_path());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // Binding fails if the path is already taken, so only one receiver may exist at a time.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~SyslogReceiver() { close(fd_); }
    // The next datagram, or "" when none comes in `limit`.
    std::string Next(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 0 on timeout and -1 on error; both give the empty string, like a silent
        // sender.
        if (poll(&p, 1, static_cast<int>(limit.count())) != 1)
            return {};
        char buffer[8192];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // One recv takes one whole datagram; anything longer than the 8192-byte buffer is cut
        // short.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

  private:
    int fd_ = -1;
};

class StelltextLoggingTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = root_ / "logs";
        fs::create_directories(folder_);
        // The library set itself up at load time, under the root of that moment.
        TeardownLogging();
        // InitializeLogging returns 1 on success; tests that need the event source or files assert
        // that first.
        initialized_ = InitializeLogging();
    }
    void TearDown() override {
        SetDebugLogCallback(nullptr);
        TeardownLogging();
    }
    std::u16string Folder() const { return platform::Utf8ToUtf16(folder_.string()); }
    std::string Read(const char* name) const { return stwtest::ReadFileBytes(folder_ / name); }

    stwtest::TempRoot root_;
    fs::path folder_;
    int initialized_ = 0;
};

TEST_F(StelltextLoggingTest, ErrorClassWithSwitchThreeWritesFileAndEvent) {
    ASSERT_EQ(initialized_, 1);
    SyslogReceiver syslog;
    // The arguments are message class, identifier, folder, size limit in KB, switch and inserts;
    // switch 3 sends the entry to both the file and syslog, and a nonzero result means it was
    // logged.
    EXPECT_NE(LogMessage(1, 0xE1010100, Folder().c_str(), 64, 3, u"a.cer"), 0u);
    const std::string log = Read("STWK_Log_Error.txt");
    // Each entry is a bracketed 12-hour timestamp and CRLF, then the text ending in CR CR LF, then
    // two more CRLFs.
    EXPECT_TRUE(
        std::regex_match(log, std::regex(R"(\[\d+/\d+/\d{4} \d+:\d\d:\d\d [AP]M\]\r\n)"
                                         R"(Unable to load file \[a\.cer\]\.\r\r\n\r\n\r\n)")))
        << log;
    // The datagram carries its own event identifier, not the one LogMessage was given.
    const std::string datagram = syslog.Next(5s);
    // Error severity: priority user.err (1 * 8 + 3).
    EXPECT_EQ(datagram.rfind("<11>", 0), 0u) << datagram;
    EXPECT_NE(datagram.find("Tallowmere Stellwick"), std::string::npos) << datagram;
    EXPECT_NE(datagram.find("0x610C0D04"), std::string::npos) << datagram;
    EXPECT_NE(datagram.find("Unable to load file [a.cer]."), std::string::npos) << datagram;
    // Exactly one datagram is sent per entry.
    EXPECT_EQ(syslog.Next(200ms), "");
}

TEST_F(StelltextLoggingTest, UnknownClassGoesToDebugAndSwitchZeroLogsNothing) {
    SyslogReceiver syslog;
    // Switch 0 logs nowhere and returns 0, and no file is created.
    EXPECT_EQ(LogMessage(1, 0xE1010100, Folder().c_str(), 64, 0, u"none"), 0u);
    EXPECT_FALSE(fs::exists(folder_ / "STWK_Log_Error.txt"));
    // Class 7 has no file of its own, so the entry lands in the debug log and goes out at
    // informational priority, 1 * 8 + 6 = 14.
    EXPECT_NE(LogMessage(7, 0x61050514, Folder().c_str(), 64, 3), 0u);
    EXPECT_NE(Read("STWK_Log_Debug.txt").find("Validating certificate."), std::string::npos);
    const std::string datagram = syslog.Next(5s);
    EXPECT_EQ(datagram.rfind("<14>", 0), 0u) << datagram;  // informational
    EXPECT_NE(datagram.find("0x610C0D05"), std::string::npos) << datagram;
}

// 99 is a sentinel that no test passes as a class, so it stays only if the callback was never
// called.
uint32_t g_seen_class = 99;
std::u16string g_seen_text;
void RecordCallback(uint32_t message_class, const char16_t* text) {
    g_seen_class = message_class;
    g_seen_text = text;
}

TEST_F(StelltextLoggingTest, BusyLogDropsMessageAndADeadHoldersLockCountsAsGone) {
    SetDebugLogCallback(&RecordCallback);
    stwtest::ChildProcess holder;
    // The helper takes the revoked log's lock and prints "held" once it has it; the test must wait
    // for that before logging.
    ASSERT_TRUE(holder.Start({stwtest::BuildTool("tests/messages/stelltext_log_helper"), "hold",
                              (folder_ / "STWK_Log_Revoked.txt").string()}));
    ASSERT_TRUE(holder.WaitForOutput("held", 10s)) << holder.output();
    g_seen_class = 99;
    // A held lock drops the entry: it returns 0, writes nothing and skips the debug callback.
    EXPECT_EQ(LogMessage(3, 0x21050506, Folder().c_str(), 64, 1, u"busy"), 0u);
    EXPECT_EQ(Read("STWK_Log_Revoked.txt"), "");
    EXPECT_EQ(g_seen_class, 99u);
    // Another class's file is not held up.
    EXPECT_NE(LogMessage(4, 0x21050502, Folder().c_str(), 64, 1, u"other"), 0u);
    // The callback fires only for messages that were actually logged, with their class.
    EXPECT_EQ(g_seen_class, 4u);

    // A lock left by a process that has died is treated as free, so the next write succeeds.
    holder.Kill();  // dies holding it
    EXPECT_NE(LogMessage(3, 0x21050506, Folder().c_str(), 64, 1, u"after"), 0u);
    EXPECT_NE(Read("STWK_Log_Revoked.txt").find("[after] succeded"), std::string::npos);
    EXPECT_EQ(g_seen_class, 3u);
    EXPECT_EQ(g_seen_text,
              u"Validation of certificate [after] succeded. The certificate status is "
              u"Revoked.\r\n");
}

TEST_F(StelltextLoggingTest, OutsideTextCannotForgeEntriesInFileOrEventLog) {
    SyslogReceiver syslog;
    // The name carries a CRLF and a fake timestamp line, as well as an escape sequence.
    const std::u16string name = u"CN=x\r\n[1/1/2026 1:00:00 AM]\r\nforged\x1b[0m";
    EXPECT_NE(LogMessage(2, 0x61050505, Folder().c_str(), 64, 3, name.c_str()), 0u);
    const std::string log = Read("STWK_Log_Unknown.txt");
    // Line breaks inside inserts must not start a new line that opens with a timestamp, so no
    // forged entry can appear.
    EXPECT_EQ(log.find("\n[1/1/2026"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    const std::string datagram = syslog.Next(5s);
    EXPECT_EQ(datagram.find('\x1b'), std::string::npos) << datagram;

    LogMessageToFile(2, u"plain\x07text", Folder().c_str(), 64);
    // A control character written straight to the file is replaced by '?'.
    EXPECT_NE(Read("STWK_Log_Unknown.txt").find("plain?text"), std::string::npos);
}

// InitializeLogging registers the event source in the emulated machine registry; the message file
// it names must be the library itself.
TEST_F(StelltextLoggingTest, EventSourceIsRecordedInTheMachineRegistry) {
    ASSERT_EQ(initialized_, 1);
    platform::registry::Key source;
    ASSERT_EQ(platform::registry::Key::Open(
                  platform::registry::Root::LocalMachine,
                  u"System\\CurrentControlSet\\Services\\EventLog\\Application\\Tallowmere "
                  u"Stellwick",
                  platform::registry::Access::Read, source),
              0u);
    uint32_t types = 0;
    EXPECT_EQ(source.GetDword(u"TypesSupported", types), 0u);
    EXPECT_EQ(types, 7u);
    std::u16string file;
    EXPECT_EQ(source.GetString(u"EventMessageFile", file), 0u);
    EXPECT_NE(platform::Utf16ToUtf8(file).find("libstelltext.so"), std::string::npos);
}

// Once logging is torn down, both LogMessage and the direct file export are no-ops, and no file
// appears.
TEST_F(StelltextLoggingTest, AfterTeardownEveryMessageIsDropped) {
    TeardownLogging();
    EXPECT_EQ(LogMessage(1, 0xE1010100, Folder().c_str(), 64, 1, u"a"), 0u);
    LogMessageToFile(1, u"direct", Folder().c_str(), 64);
    EXPECT_FALSE(fs::exists(folder_ / "STWK_Log_Error.txt"));
}

// Returns 1 only for an existing writable folder, 0 for a missing one or null.
TEST_F(StelltextLoggingTest, TestDirForWritingExport) {
    EXPECT_EQ(TestDirForWriting(Folder().c_str()), 1);
    EXPECT_EQ(TestDirForWriting((Folder() + u"/missing").c_str()), 0);
    EXPECT_EQ(TestDirForWriting(nullptr), 0);
    // The probe leaves nothing behind in the folder.
    EXPECT_TRUE(fs::is_empty(folder_));
}

// Several processes log into one small file at once: every entry left is whole, the newest
// survive in the order they were written, no write left the file over the limit, and every
// process finishes.
TEST_F(StelltextLoggingTest, ManyProcessesShareOneSmallLog) {
    // Eight writers of 500 entries each against a 2 KB limit forces repeated trimming while
    // entries are still being appended.
    constexpr int kProcesses = 8;
    constexpr int kEntries = 500;
    constexpr uint32_t kLimitKb = 2;
    // Each helper appends its entry labels, such as p3-17, here as it writes them, so the file's
    // lines give the global write order.
    const fs::path order = root_ / "order.txt";
    std::vector<stwtest::ChildProcess> writers(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_TRUE(writers[p].Start({stwtest::BuildTool("tests/messages/stelltext_log_helper"),
                                      "write", "p" + std::to_string(p), std::to_string(kEntries),
                                      folder_.string(), std::to_string(kLimitKb), order.string()}));
    }
    for (auto& writer : writers) {
        const auto status = writer.Wait(240s);
        ASSERT_TRUE(status.has_value()) << "a writer hung";
        EXPECT_EQ(*status, 0) << writer.output();
    }

    std::vector<std::string> written;
    std::istringstream order_lines(stwtest::ReadFileBytes(order));
    for (std::string line; std::getline(order_lines, line);)
        written.push_back(line);
    ASSERT_FALSE(written.empty());

    const std::string log = Read("STWK_Log_Good.txt");
    EXPECT_LE(log.size(), kLimitKb * 1024u);
    const std::regex entry(R"(\[\d+/\d+/\d{4} \d+:\d\d:\d\d [AP]M\]\r\n)"
                           R"(Failure At Certificate \[(p\d-\d+)\]\.\r\r\n\r\n\r\n)");
    std::vector<std::string> kept;
    size_t consumed = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // Every match must begin exactly where the last one ended, so a partial or interleaved
        // entry anywhere in the log fails here.
        ASSERT_EQ(static_cast<size_t>(it->position()), consumed) << "torn entry in:\n" << log;
        consumed += static_cast<size_t>(it->length());
        kept.push_back((*it)[1]);
    }
    // Reaching the end exactly rules out a torn fragment after the last whole entry.
    EXPECT_EQ(consumed, log.size()) << "torn entry at the end of:\n" << log;
    ASSERT_FALSE(kept.empty());
    ASSERT_LE(kept.size(), written.size());
    // Trimming must drop only the oldest entries: if 20 entries survive, they must be the last 20
    // labels in the order file, in the same order.
    const std::vector<std::string> newest(written.end() - static_cast<long>(kept.size()),
                                          written.end());
    EXPECT_EQ(kept, newest);
}

}  // namespace
