#include "platform/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace platform {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without the descriptor no wait could be ended: a process that cannot make one is out of
    // descriptors and cannot go on safely either.
    if (fd_ < 0)
        std::abort();
}

StopSignal::~StopSignal() {
    close(fd_);
}

void StopSignal::Raise() {
    const uint64_t one = 1;
    // The counter only grows; it is never read, so it stays readable for every later poll.
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool StopSignal::raised() const {
    struct pollfd pfd {};
    pfd.fd = fd_;
    pfd.events = POLLIN;
    return poll(&pfd, 1, 0) > 0;
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd pfd {};
        pfd.fd = fd_;
        pfd.events = POLLIN;
        const int ready = poll(&pfd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace platform
