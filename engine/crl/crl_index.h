#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/crl/byte_stream.h"

namespace engine {

enum class CRLLoadError {
    kNone,
    kUnreadable,  // the file could not be opened or mapped, or is empty or too large
    kMalformed,   // not a DER CertificateList as this reader accepts it
    kDelta,       // a delta CRL, which cannot answer on its own
};

// Values as the callers compare them.
enum class CRLLookup : int {
    kNotUsable = -1,  // signature not verified, or not listed on a CRL past its nextUpdate
    kNotListed = 0,
    kListed = 1,
};

// A CRL read in place: the header is decoded, the revoked list is only indexed (one offset per
// entry, sorted by serial number) and each lookup decodes the few serials it compares.
//
// A CRLIndex is shared (std::shared_ptr) between the update thread and the lookups: every
// member may be called from any thread once Open has returned it.
class CRLIndex {
    struct Key {};

  public:
    // A parsed and indexed CRL, or nullptr (with the reason in `error` when given).
    static std::shared_ptr<CRLIndex> Open(const std::filesystem::path& path,
                                          CRLLoadError* error = nullptr);
    static std::shared_ptr<CRLIndex> Open(std::span<const uint8_t> der,
                                          CRLLoadError* error = nullptr);

    CRLIndex(Key, std::unique_ptr<ByteStream> stream);
    CRLIndex(const CRLIndex&) = delete;
    CRLIndex& operator=(const CRLIndex&) = delete;

    // Moves the CRL onto a file holding the same bytes; false (and nothing changed) when the
    // file cannot be read or differs.
    bool ReplaceStream(const std::filesystem::path& path);

    // The issuer as X509_NAME_print_ex prints it with the flags 0x420000.
    std::string IssuerText() const;
    const X509_NAME* Issuer() const { return issuer_.get(); }
    int64_t ThisUpdate() const { return this_update_; }
    int64_t NextUpdate() const { return next_update_; }  // 0 when absent
    size_t Count() const { return offsets_.size(); }

    // Checks the signature with `issuer`'s key. The issuer must carry the CRL's issuer name as
    // its subject and, when it has a key usage, cRLSign. True marks the CRL verified.
    bool VerifySignature(X509* issuer);
    bool IsSignatureVerified() const { return signature_verified_.load(); }

    // Whether `certificate`'s serial is listed. `now` (seconds since 1970) decides whether a
    // serial that is not listed may be answered as such.
    CRLLookup Contains(const X509* certificate, int64_t now) const;

  private:
    CRLLoadError Parse();
    bool BuildIndex();

    mutable std::shared_mutex stream_mutex_;
    std::unique_ptr<ByteStream> stream_;
    std::vector<uint32_t> offsets_;  // start of each revoked entry, ascending by serial
    // A small summary of every kFenceSpacing-th serial that stays in the processor's caches.
    static constexpr size_t kFenceSpacing = 16;
    std::vector<uint64_t> fence_keys_;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer_{nullptr, X509_NAME_free};
    int64_t this_update_ = 0;
    int64_t next_update_ = 0;
    uint64_t tbs_start_ = 0;
    uint64_t tbs_end_ = 0;
    uint64_t tbs_algorithm_start_ = 0;
    uint64_t tbs_algorithm_end_ = 0;
    uint64_t revoked_start_ = 0;
    uint64_t algorithm_start_ = 0;
    uint64_t algorithm_end_ = 0;
    std::atomic<bool> signature_verified_{false};
};

}  // namespace engine
