/*
 * Bounds a wait on one descriptor by a per-call time-out, the exchange's deadline and the client's
 * hang-up, and checks for that hang-up without waiting. The abandon descriptor is polled with no
 * requested events, so only POLLHUP, POLLERR or POLLNVAL on it count.
 */
#include "ocspext/exchange_bounds.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace ocspext {
namespace {

using Clock = std::chrono::steady_clock;

constexpr short kHungUp = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

BoundedWait WaitWithin(int fd, short events, const ExchangeBounds& bounds,
                       std::chrono::milliseconds timeout) {
    // poll waits no longer than INT_MAX milliseconds, which also keeps the sum below in range.
    timeout = std::min(timeout, std::chrono::milliseconds(INT_MAX));
    const auto start = Clock::now();
    // The earlier of start plus timeout and the deadline. For example, a deadline 3 s away with a
    // 5000 ms timeout gives the deadline.
    const auto end = bounds.deadline - start > timeout ? start + timeout : bounds.deadline;
    const nfds_t count = bounds.abandon_fd >= 0 ? 2 : 1;
    for (;;) {
        // Rounding up keeps 0.4 ms left from becoming a zero poll that spins. Time already past
        // gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched[2] = {{fd, events, 0}, {bounds.abandon_fd, 0, 0}};
        const int ready =
            poll(watched, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return BoundedWait::kFailed;
        }
        // The hang-up is checked before readiness, so it wins even when fd is ready in the same
        // poll.
        if (count == 2 && (watched[1].revents & kHungUp) != 0)
            return BoundedWait::kAbandoned;
        if (watched[0].revents != 0)
            return BoundedWait::kReady;
        // A poll that returned early, before end, goes round again with what is left.
        if (ready == 0 && Clock::now() >= end)
            return BoundedWait::kTimedOut;
    }
}

bool ClientHungUp(const ExchangeBounds& bounds) {
    if (bounds.abandon_fd < 0)
        return false;
    pollfd client{bounds.abandon_fd, 0, 0};
    return poll(&client, 1, 0) > 0 && (client.revents & kHungUp) != 0;
}

}  // namespace ocspext
