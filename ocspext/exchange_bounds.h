#pragma once

#include <chrono>

// What ends an exchange with a responder before it is complete, so that no peer, however slow,
// holds the thread that waits on it longer than the exchange may take.
namespace ocspext {

struct ExchangeBounds {
    // The whole exchange is over by then: name lookup, connect, TLS handshake, request, reply.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // The connection of the client the exchange is done for: once that client hangs up, nobody
    // waits for the answer any more and the exchange is abandoned. -1: none.
    int abandon_fd = -1;
};

enum class BoundedWait { kReady, kTimedOut, kAbandoned, kFailed };

// Waits until `fd` shows one of `events` (or an error), at most `timeout` and never past the
// deadline; kAbandoned as soon as the abandon descriptor's peer hangs up. kFailed leaves errno.
BoundedWait WaitWithin(int fd, short events, const ExchangeBounds& bounds,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// Whether the client the exchange is done for has hung up.
bool ClientHungUp(const ExchangeBounds& bounds);

}  // namespace ocspext
