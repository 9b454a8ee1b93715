/*
 * Checks that the notifier sends one datagram per call to the socket named in NOTIFY_SOCKET, and
 * returns false when no manager is reachable. NotifySocket binds a datagram socket at a temporary
 * path and sets the variable. Its destructor unsets the variable and closes the socket, so the
 * manager exists only within the test's scope.
 */
#include "platform/services/service_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/services/fallback_service_control.h"
#include "tests/support/temp_root.h"

namespace {

// A manager's notification socket, as systemd gives one in NOTIFY_SOCKET.
class NotifySocket {
  public:
    explicit NotifySocket(const std::filesystem::path& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The value-initialized address and the size minus one keep sun_path NUL-terminated; a
        // longer path is cut off.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Waits up to 5 s for a datagram. On timeout or error it returns an empty string, so a missing
    // message fails the comparison instead of hanging.
    std::string Next() {
        struct pollfd pfd {
            fd_, POLLIN, 0
        };
        if (poll(&pfd, 1, 5000) != 1)
            return {};
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
};

TEST(ServiceNotifier, ReportsReadyStoppingAndStatusToSystemd) {
    stwtest::TempRoot root;
    NotifySocket manager(root.path() / "notify");
    EXPECT_TRUE(platform::NotifyStatus(u"Loading CRLs\r\nnow"));
    // CR and LF each become a space, so "\r\n" turns into two spaces.
    EXPECT_EQ(manager.Next(), "STATUS=Loading CRLs  now");
    EXPECT_TRUE(platform::NotifyReady());
    EXPECT_EQ(manager.Next(), "READY=1");
    EXPECT_TRUE(platform::NotifyStopping(30000));
    // The milliseconds become microseconds: 30000 × 1000 = 30000000.
    EXPECT_EQ(manager.Next(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=30000000");
}

TEST(ServiceNotifier, WithoutAManagerNothingIsTold) {
    stwtest::TempRoot root;
    unsetenv("NOTIFY_SOCKET");
    // Clears the fallback's state-file variable too; with neither set, both calls report false.
    unsetenv(platform::FallbackServiceControl::kStateFileVariable);
    EXPECT_FALSE(platform::NotifyReady());
    EXPECT_FALSE(platform::NotifyStatus(u"x"));
}

}  // namespace
