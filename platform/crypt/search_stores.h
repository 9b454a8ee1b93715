#pragma once

#include <vector>

#include "platform/crypt/cert_store.h"

namespace platform::crypt {

// Users whose search stores a process keeps at once; beyond it the least recently used go.
inline constexpr size_t kMaxKeptStoreUsers = 16;
// A folder or file changed this recently may change again within the same tick of the file
// system's clock without its times moving: what was read from it is not kept.
inline constexpr int kRecentChangeSeconds = 1;

// Every existing system store of the search order (kSearchStoreNames outer, kSearchLocations
// inner), read-only, as the calling thread's user sees them. They are read once and kept for
// the process until a folder or file they were read from changes: each call takes the status of
// the store folders, their parents, the files they hold and the trust bundle, and reads the
// stores again when any differs, so a certificate added or removed by any process is found (or
// no longer found) by the next call. The current user's folders lie in their home, which is
// watched through /etc/passwd: a home moved in another name service reaches a running process
// with the next change to its stores.
std::vector<CertStore> SearchOrderStores();

}  // namespace platform::crypt
