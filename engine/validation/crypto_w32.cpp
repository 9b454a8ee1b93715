#include "engine/validation/crypto_w32.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>

#include "engine/validation/named_lock.h"
#include "platform/crypt/message_signing.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/identity.h"
#include "platform/impersonation.h"

namespace engine {
namespace {

struct SignatureDeleter {
    void operator()(EVP_SIGNATURE* signature) const { EVP_SIGNATURE_free(signature); }
};

struct CryptoState {
    std::unique_ptr<platform::NamedMutex> mutex;
    platform::crypt::EvpMdPtr verify;  // the hashing context
    // The signing context: the algorithms the signature needs, loaded once for the process.
    platform::crypt::EvpMdPtr signing_digest;
    std::unique_ptr<EVP_SIGNATURE, SignatureDeleter> signing_algorithm;
    std::optional<uid_t> signing_owner;
};

// Guards start and stop against the request threads that use the contexts.
std::mutex state_guard;
std::shared_ptr<CryptoState> state;

std::shared_ptr<CryptoState> Current() {
    std::lock_guard guard(state_guard);
    return state;
}

}  // namespace

int CryptoW32Start() {
    std::lock_guard guard(state_guard);
    if (state)
        return 0;
    auto fresh = std::make_shared<CryptoState>();
    platform::ErrorCode error = platform::kErrorSuccess;
    fresh->mutex = platform::NamedMutex::Create(kCryptoW32MutexName, false,
                                                platform::ObjectScope::Service, &error);
    if (!fresh->mutex)
        return -1;
    NamedLock lock(fresh->mutex.get());
    if (!lock.held())
        return -1;
    fresh->verify.reset(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    if (!fresh->verify)
        return -1;
    state = std::move(fresh);
    return 0;
}

int CryptoW32Stop() {
    std::shared_ptr<CryptoState> stopping;
    {
        std::lock_guard guard(state_guard);
        stopping = std::move(state);
    }
    if (!stopping)
        return 0;
    NamedLock lock(stopping->mutex.get());
    // Hashing threads that still hold the state keep the digest alive until they are done.
    stopping->signing_digest.reset();
    stopping->signing_algorithm.reset();
    stopping->signing_owner.reset();
    return 0;
}

std::optional<std::array<uint8_t, kSha1Size>> CryptoW32Sha1(std::span<const uint8_t> data) {
    // A fetched digest is immutable and safe on every thread: hashing, which each cache lookup
    // does, needs no cross-process lock.
    std::shared_ptr<CryptoState> current = Current();
    if (!current || !current->verify)
        return std::nullopt;
    std::array<uint8_t, kSha1Size> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, current->verify.get(),
                   nullptr) != 1 ||
        size != kSha1Size) {
        return std::nullopt;
    }
    return digest;
}

int CryptoW32EnsureSigning() {
    std::shared_ptr<CryptoState> current = Current();
    if (!current)
        return -1;
    NamedLock lock(current->mutex.get());
    if (!lock.held())
        return -1;
    if (current->signing_owner)
        return 0;
    // The context outlives this request and serves every user: load it with the service's own
    // rights, not with those of the user this thread may be acting for.
    std::optional<platform::Impersonation> as_service;
    if (platform::ThreadEffectiveUid() != platform::ThreadRealUid()) {
        as_service.emplace(platform::ThreadRealUid(), platform::ThreadRealGid());
        if (!as_service->ok())
            return -1;
    }
    current->signing_digest.reset(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    current->signing_algorithm.reset(EVP_SIGNATURE_fetch(nullptr, "RSA", nullptr));
    if (!current->signing_digest || !current->signing_algorithm)
        return -1;
    current->signing_owner = platform::ThreadEffectiveUid();
    return 0;
}

std::optional<uid_t> CryptoW32SigningOwner() {
    std::shared_ptr<CryptoState> current = Current();
    if (!current)
        return std::nullopt;
    NamedLock lock(current->mutex.get());
    return current->signing_owner;
}

std::optional<platform::crypt::Bytes> CryptoW32Sign(std::span<const uint8_t> data,
                                                    const platform::crypt::Certificate& signer) {
    if (CryptoW32EnsureSigning() != 0)
        return std::nullopt;
    std::shared_ptr<CryptoState> current = Current();
    if (!current)
        return std::nullopt;
    NamedLock lock(current->mutex.get());
    if (!lock.held())
        return std::nullopt;
    platform::crypt::Result<platform::crypt::Bytes> blob =
        platform::crypt::SignDetachedBare(signer, data);
    if (!blob)
        return std::nullopt;
    return std::move(blob.value());
}

}  // namespace engine
