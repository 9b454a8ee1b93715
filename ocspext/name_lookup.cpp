/*
 * Resolves a host and port to stream socket addresses without letting a slow resolver outlast the
 * exchange's bounds. An address literal is resolved inline with AI_NUMERICHOST. A name goes to a
 * detached thread that runs getaddrinfo and signals an eventfd, while the caller waits on it with
 * WaitWithin. Both sides hold the PendingLookup through a shared_ptr, so an answer that comes
 * after the caller gave up is freed with it on the lookup's thread.
 */
#include "ocspext/name_lookup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/impersonation.h"
#include "platform/unique_fd.h"

namespace ocspext {
namespace {

// One lookup, shared by the thread that runs it and the one that waits for it; whichever lets
// go last frees the answer.
struct PendingLookup {
    // Guards finished, status and found between the lookup's thread and the waiting one.
    std::mutex mutex;
    bool finished = false;
    int status = 0;
    AddrInfoPtr found;
    platform::UniqueFd done;  // readable once finished
};

addrinfo StreamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

}  // namespace

NameLookup LookUpName(const std::string& host, const std::string& port,
                      const ExchangeBounds& bounds) {
    NameLookup lookup;
    addrinfo* found = nullptr;
    const addrinfo literal = StreamHints(AI_NUMERICHOST);
    lookup.error = getaddrinfo(host.c_str(), port.c_str(), &literal, &found);
    // EAI_NONAME from the numeric-only lookup means the host is not a literal. Any other result,
    // success or error, is final.
    if (lookup.error != EAI_NONAME) {
        lookup.addresses.reset(found);
        lookup.outcome = lookup.error == 0 ? LookupOutcome::kFound : LookupOutcome::kFailed;
        return lookup;
    }

    auto pending = std::make_shared<PendingLookup>();
    pending->done = platform::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Preset so that the early returns below (no eventfd, a failed wait, an unfinished lookup)
    // report EAI_SYSTEM.
    lookup.error = EAI_SYSTEM;
    if (!pending->done.ok())
        return lookup;
    try {
        // host and port are captured by value, since the caller's strings may be gone before a
        // lookup that was given up on ends.
        platform::StartThread([pending, host, port] {
            const addrinfo hints = StreamHints(0);
            addrinfo* answer = nullptr;
            const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &answer);
            std::lock_guard lock(pending->mutex);
            pending->status = status;
            pending->found.reset(answer);
            pending->finished = true;
            const uint64_t one = 1;
            // Written under the lock after finished is set; the eventfd's counter becomes non-zero
            // and readable, which wakes WaitWithin.
            [[maybe_unused]] ssize_t written = write(pending->done.get(), &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        // When starting the thread throws, the failure is reported as temporary.
        lookup.error = EAI_AGAIN;
        return lookup;
    }

    switch (WaitWithin(pending->done.get(), POLLIN, bounds)) {
        case BoundedWait::kReady:
            break;
        case BoundedWait::kTimedOut:
            lookup.outcome = LookupOutcome::kTimedOut;
            return lookup;
        case BoundedWait::kAbandoned:
            lookup.outcome = LookupOutcome::kAbandoned;
            return lookup;
        case BoundedWait::kFailed:
            return lookup;
    }
    std::lock_guard lock(pending->mutex);
    // A wake without a finished lookup is reported as EAI_SYSTEM.
    if (!pending->finished)
        return lookup;
    lookup.error = pending->status;
    lookup.addresses = std::move(pending->found);
    lookup.outcome = lookup.error == 0 ? LookupOutcome::kFound : LookupOutcome::kFailed;
    return lookup;
}

}  // namespace ocspext
