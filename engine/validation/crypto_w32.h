#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/crypt/certificate.h"

// The process-wide hashing and signing contexts ("CryptoW32"). The signing context is handled
// under the named mutex of that name; hashing uses an immutable digest without it. Start and
// stop may be repeated.
namespace engine {

inline constexpr const char16_t* kCryptoW32MutexName = u"Global\\stwk-mutex-CryptoW32";
inline constexpr size_t kSha1Size = 20;

// 0 success, -1 failure (mutex or verify context).
int CryptoW32Start();
// Minus the number of contexts that could not be released.
int CryptoW32Stop();

// SHA-1 through the verify context; none when the contexts are not started.
std::optional<std::array<uint8_t, kSha1Size>> CryptoW32Sha1(std::span<const uint8_t> data);

// Acquires the signing context when not yet held, always as the service itself: a thread that
// impersonates a user does not give the process-wide context that user's rights. 0 / -1.
int CryptoW32EnsureSigning();
// The account under which the signing context was acquired (none while it is not held).
std::optional<uid_t> CryptoW32SigningOwner();

// The request-signing callback: the bare PKCS#7 SignedData of `data` by `signer`'s key (read
// with the calling thread's rights), or none.
std::optional<platform::crypt::Bytes> CryptoW32Sign(std::span<const uint8_t> data,
                                                    const platform::crypt::Certificate& signer);

}  // namespace engine
