/*
 * Builds one event as a syslog datagram and sends it over a fresh Unix datagram socket to the path
 * SyslogSocketPath gives. FormatEventDatagram makes the header and trims the UTF-8 text;
 * ReportEvent addresses the socket, sends once without waiting and closes it on every return.
 */
#include "platform/eventlog/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/folders.h"
#include "platform/text.h"

namespace platform {
namespace {

// Larger texts are cut (at a character boundary) so that one event stays one datagram.
constexpr size_t kMaxTextBytes = 8 * 1024;

int Severity(EventType type) {
    switch (type) {
        case EventType::Error:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        case EventType::Success:
        case EventType::Information:
            return LOG_INFO;
    }
    return LOG_INFO;
}

// Owns one descriptor and closes it at scope end, so each early return in ReportEvent releases the
// socket; copying is refused so it is never closed twice.
class SocketFd {
  public:
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd() {
        if (fd_ >= 0)
            close(fd_);
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

EventType EventTypeOfMessageId(uint32_t message_id) {
    // The top two bits pick the type: 0xC0000001 >> 30 is 3, an error; 0x40000000 >> 30 is 1,
    // information.
    switch (message_id >> 30) {
        case 3:
            return EventType::Error;
        case 2:
            return EventType::Warning;
        case 1:
            return EventType::Information;
        default:
            return EventType::Success;
    }
}

std::string FormatEventDatagram(EventType type, uint32_t event_id, std::u16string_view text) {
    std::string body = Utf16ToUtf8(text);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    if (body.size() > kMaxTextBytes) {
        size_t cut = kMaxTextBytes;
        // Steps back over continuation bytes (10xxxxxx) until the cut falls on a character's first
        // byte, which the resize then drops with the rest of that character.
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
            --cut;
        body.resize(cut);
    }
    char head[96];
    std::snprintf(head, sizeof head, "<%d>%s[%d]: event 0x%08X: ", LOG_USER | Severity(type),
                  std::string(kEventSource).c_str(), static_cast<int>(getpid()), event_id);
    return head + body;
}

bool ReportEvent(EventType type, uint32_t event_id, std::u16string_view text) {
    const std::string path = SyslogSocketPath().string();
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path and the terminating NUL that the memcpy copies along.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    SocketFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    const std::string datagram = FormatEventDatagram(type, event_id, text);
    // Never block the logging caller on a full receiver, never raise SIGPIPE in the host.
    ssize_t sent = sendto(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                          reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    // A datagram goes whole or not at all, so anything short of its size means it was not sent.
    return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace platform
