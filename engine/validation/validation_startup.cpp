/*
 * Starts the validation subsystem in a fixed order: OpenSSL's error texts and algorithms, then the
 * OCSP extensions, then the CryptoW32 contexts, returning -1 at the first step that fails.
 */
#include "engine/validation/validation_startup.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "engine/validation/crypto_w32.h"
#include "ocspext/ocsp_objects.h"

namespace engine {

int InitializeValidation() {
    // OpenSSL 3 locks for itself; what is left is loading its tables once.
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_ADD_ALL_DIGESTS,
                            nullptr) != 1) {
        return -1;
    }
    if (!ocspext::InitOcspExtensions())
        return -1;
    if (CryptoW32Start() != 0)
        return -1;
    return 0;
}

int ReleaseValidation() {
    CryptoW32Stop();
    return 0;
}

int ReleaseThreadErrorState() {
    // OPENSSL_thread_stop frees the calling thread's OpenSSL thread-local state, its error queue
    // included.
    OPENSSL_thread_stop();
    return 0;
}

}  // namespace engine
