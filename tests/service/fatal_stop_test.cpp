// The service's fatal stops, caused from outside as they happen on a machine: a channel whose
// socket stops listening under the running service, and a service manager that cannot be told
// the service's state.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/channels/notification_messages.h"
#include "common/channels/revocation_messages.h"
#include "common/names/kernel_object_names.h"
#include "platform/pipes/pipe_path.h"
#include "platform/unique_fd.h"
#include "tests/service/service_process_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_test::ServiceProcessTest;

// The listening socket of `pid` that was bound for the channel's socket file (under a staging
// name beside it), duplicated into this process: what is done to it is done to the service's.
platform::UniqueFd TakeListeningSocket(pid_t pid, std::u16string_view channel) {
    const auto pipe = common::MakePipePath(channel);
    platform::ErrorCode error = platform::kErrorSuccess;
    const auto socket_path = pipe ? platform::PipeSocketPath(*pipe, &error) : std::nullopt;
    if (!socket_path)
        return platform::UniqueFd();
    const std::string bound_prefix = socket_path->string() + ".new-";
    platform::UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!process.ok())
        return platform::UniqueFd();
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        const int target = std::stoi(entry.path().filename().string());
        platform::UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_getfd, process.get(), target, 0)));
        if (!fd.ok())
            continue;
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_un address{};
        socklen_t address_length = sizeof address;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
            listening == 0 ||
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &address_length) != 0 ||
            address.sun_family != AF_UNIX)
            continue;
        if (std::string(address.sun_path).starts_with(bound_prefix))
            return fd;
    }
    return platform::UniqueFd();
}

struct DeadChannel {
    const char16_t* channel;
    const char* logged;
};

class ListenerDeathTest : public ServiceProcessTest,
                          public testing::WithParamInterface<DeadChannel> {};

// Nothing stops the service but the channel: it says which one ended and stops with a failure,
// rather than run on with a channel no client reaches.
TEST_P(ListenerDeathTest, AChannelThatStopsListeningStopsTheService) {
    StartService();
    platform::UniqueFd socket = TakeListeningSocket(service_.pid(), GetParam().channel);
    ASSERT_TRUE(socket.ok()) << "no listening socket of the channel in the service";
    ASSERT_EQ(shutdown(socket.get(), SHUT_RDWR), 0);

    EXPECT_TRUE(syslog_.WaitFor(GetParam().logged, 10s)) << syslog_.received();
    service_.WaitForOutput("\x01never\x01", 30s);
    const auto status = service_.Wait(30s);
    ASSERT_TRUE(status) << "the service ran on";
    EXPECT_EQ(*status, 1) << service_.output();
    EXPECT_NE(notify_.Drain().find("STOPPING=1"), std::string::npos) << notify_.received();
}

INSTANTIATE_TEST_SUITE_P(
    EachChannel, ListenerDeathTest,
    testing::Values(DeadChannel{common::kRevocationChannel,
                                "Validation Request Server thread terminated unexpectedly."},
                    DeadChannel{common::kNotificationChannel,
                                "Notification Server thread terminated unexpectedly."}));

// The manager's socket is gone when the service would report itself running: it says so and
// stops with a failure instead of serving unseen.
TEST_F(ServiceProcessTest, AStatusReportThatFailsStopsTheService) {
    const fs::path gone = root_ / "gone.sock";
    setenv("NOTIFY_SOCKET", gone.c_str(), 1);
    ASSERT_TRUE(service_.Start({stwtest::BuildTool("service/stellsvc")}));
    unsetenv("NOTIFY_SOCKET");

    EXPECT_TRUE(syslog_.WaitFor("Unable to set service status.", 30s)) << syslog_.received();
    service_.WaitForOutput("\x01never\x01", 30s);
    const auto status = service_.Wait(30s);
    ASSERT_TRUE(status) << "the service ran on";
    EXPECT_EQ(*status, 1) << service_.output();
    EXPECT_EQ(syslog_.received().find("Tallowmere Stellwick service started successfully."),
              std::string::npos)
        << syslog_.received();
}

}  // namespace
