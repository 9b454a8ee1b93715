#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "ocspext/exchange_bounds.h"

// Host name lookups within an exchange's bounds. The system resolver has no time-out of its
// own that a caller can set, and a responder's name server may answer as slowly as it likes.
namespace ocspext {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

enum class LookupOutcome { kFound, kFailed, kTimedOut, kAbandoned };

struct NameLookup {
    LookupOutcome outcome = LookupOutcome::kFailed;
    AddrInfoPtr addresses;  // stream socket addresses, any family, when found
    int error = 0;          // the resolver's EAI_ code when it failed
};

// An address literal is answered at once. A name is looked up on a thread of its own, waited
// for within the bounds; a lookup given up on ends on that thread, unwaited.
NameLookup LookUpName(const std::string& host, const std::string& port,
                      const ExchangeBounds& bounds);

}  // namespace ocspext
