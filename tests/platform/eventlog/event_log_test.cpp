/*
 * Checks that platform::ReportEvent sends each event as one datagram to the syslog socket at
 * platform::SyslogSocketPath(), and that message ids map to event types. A SyslogReceiver bound at
 * that path before the report collects the datagram. The datagram's priority, ident, process id,
 * hexadecimal event id and UTF-8 text are compared whole. Each test creates its TempRoot first,
 * since the socket path lies below it.
 */
#include "platform/eventlog/event_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/folders.h"
#include "tests/support/temp_root.h"

namespace {

using platform::EventType;

// A syslog daemon stand-in: a datagram socket bound at <root>/dev/log.
class SyslogReceiver {
  public:
    SyslogReceiver() {
        const std::string path = platform::SyslogSocketPath().string();
        // The folder may not exist yet inside a fresh root, and bind does not create it.
        std::filesystem::create_directories(platform::SyslogSocketPath().parent_path());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so copying at most one byte less than sun_path keeps the path
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    }
    ~SyslogReceiver() { close(fd_); }
    SyslogReceiver(const SyslogReceiver&) = delete;
    SyslogReceiver& operator=(const SyslogReceiver&) = delete;

    std::string Next() {
        struct pollfd pfd {
            fd_, POLLIN, 0
        };
        // Waits at most five seconds, so a missing datagram shows up as an empty string instead of
        // a hang.
        if (poll(&pfd, 1, 5000) != 1)
            return {};
        // A datagram of up to 64 KiB is read whole; a failed recv yields an empty string.
        std::string buffer(65536, '\0');
        ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

  private:
    int fd_ = -1;
};

struct EventCase {
    EventType type;
    int priority;  // LOG_USER (8) plus the severity
};

// Lets gtest name each parameter by its type number in test output instead of dumping raw bytes.
void PrintTo(const EventCase& c, std::ostream* out) {
    *out << "type " << static_cast<int>(c.type);
}

class EventLogTypes : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventLogTypes, SendsOneDatagramWithPriorityIdentAndEventId) {
    stwtest::TempRoot root;
    SyslogReceiver receiver;
    ASSERT_TRUE(platform::ReportEvent(GetParam().type, 0x610C0D04,
                                      u"Unable to reach responder \u00e9\r\n"));
    // The trailing CR LF is dropped, and é arrives as its UTF-8 bytes C3 A9.
    EXPECT_EQ(receiver.Next(), "<" + std::to_string(GetParam().priority) +
                                   ">Tallowmere Stellwick[" + std::to_string(getpid()) +
                                   "]: event 0x610C0D04: Unable to reach responder \xc3\xa9");
}

INSTANTIATE_TEST_SUITE_P(Severities, EventLogTypes,
                         ::testing::Values(EventCase{EventType::Error, 11},
                                           EventCase{EventType::Warning, 12},
                                           EventCase{EventType::Information, 14},
                                           EventCase{EventType::Success, 14}));

// 0x610C0D04 is the id sent above; it gives Information, which matches priority 14 there.
TEST(EventLog, MessageIdSeverityGivesTheEventType) {
    EXPECT_EQ(platform::EventTypeOfMessageId(0xE10A0A08), EventType::Error);
    EXPECT_EQ(platform::EventTypeOfMessageId(0xA10A0A40), EventType::Warning);
    EXPECT_EQ(platform::EventTypeOfMessageId(0x610C0D04), EventType::Information);
    EXPECT_EQ(platform::EventTypeOfMessageId(0x210C0D04), EventType::Success);
}

TEST(EventLog, WithoutAReceiverTheEventIsReportedLost) {
    stwtest::TempRoot root;
    // Nothing is bound at the socket path in this root, so the send fails and ReportEvent returns
    // false.
    EXPECT_FALSE(platform::ReportEvent(EventType::Error, 0xE10A0A08, u"x"));
}

TEST(EventLog, AHugeTextStaysOneDatagramCutAtACharacterBoundary) {
    stwtest::TempRoot root;
    SyslogReceiver receiver;
    // 20000 é characters are 40000 UTF-8 bytes. The text after the 12-character "0x00000001: "
    // prefix must stay within 8192 bytes and end on an even count, as each é is two bytes.
    ASSERT_TRUE(platform::ReportEvent(EventType::Information, 1, std::u16string(20000, u'\u00e9')));
    const std::string datagram = receiver.Next();
    const size_t text = datagram.find("0x00000001: ") + 12;
    EXPECT_LE(datagram.size() - text, 8192u);
    EXPECT_EQ((datagram.size() - text) % 2, 0u) << "no half character at the end";
}

}  // namespace
