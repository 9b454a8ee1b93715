#pragma once

#include <string>
#include <string_view>

#include "platform/crypt/crypt_error.h"

// Secrets such as the proxy password are stored encrypted with AES-256-GCM under a random key of
// their scope, as a marked Base64 text: "STWKDP1:" + Base64(scope | nonce | ciphertext | tag).
namespace platform::crypt {

enum class ProtectScope : uint8_t {
    kMachine = 1,      // <root>/etc/stellwick/protect/machine.key, root only
    kCurrentUser = 2,  // the thread's effective user's ~/.config/Tallowmere/Stellwick/protect.key
};

inline constexpr std::u16string_view kProtectedMark = u"STWKDP1:";
inline constexpr size_t kMaxProtectedTextLength = 64 * 1024;

// Encrypts the text; the scope's key is made on first use (the machine key only by root).
Result<std::u16string> ProtectText(ProtectScope scope, std::u16string_view secret);

struct UnprotectedText {
    std::u16string text;
    bool was_plain = false;  // the stored value had no mark: an old plain-text value
};
// A marked value is decrypted; one without the mark is returned as it is. A key that cannot be
// read gives its error (5 or NTE_BAD_KEYSET when missing), so the caller can keep the stored
// text unchanged; a damaged value gives NTE_BAD_DATA.
Result<UnprotectedText> UnprotectText(std::u16string_view stored);

bool IsProtectedText(std::u16string_view stored);

}  // namespace platform::crypt
