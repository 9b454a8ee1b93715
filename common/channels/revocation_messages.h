#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypt/certificate.h"
#include "platform/crypt/revocation_api.h"

// The two messages of the revocation channel ("stwk-capi-channel"), written and read by both
// ends: the provider writes the request and reads the reply, the service the other way round.
namespace common {

inline constexpr char16_t kRevocationChannel[] = u"stwk-capi-channel";
// The status block the service always answers with: six Dwords, freshness included.
inline constexpr uint32_t kReplyStatusSize = STWK_REVOCATION_STATUS_FRESHNESS_SIZE;
// The profile folder the provider sends for the system user.
inline constexpr char16_t kSystemProfileFolder[] = u"N/A";

// Turns a certificate blob of a request into a certificate.
using CertificateDecoder = std::function<platform::crypt::Result<platform::crypt::Certificate>(
    std::span<const uint8_t> der)>;

struct RevocationRequest {
    std::u16string user_name;
    uint32_t session_id = 0;
    std::u16string profile_folder;
    std::optional<platform::crypt::Certificate> subject;
    std::optional<platform::crypt::Certificate> issuer;
    uint32_t reserved = 0;
    uint32_t caller_process_id = 0;
    // Non-zero: answer from the response cache or not at all (a validation nested in another).
    uint32_t cache_only = 0;

    // Body, in order (Dword u32le; String u32le byte count + UTF-16LE; Blob u32le count + bytes):
    //   String user name, Dword session id, String profile folder, Blob subject certificate,
    //   Dword issuer flag, [Blob issuer certificate, only when the flag is not 0],
    //   Dword reserved, Dword caller process id, Dword cache-only value.
    // Fails on a missing or short field, a missing issuer blob behind a non-zero flag, or a
    // subject that is not one DER certificate. An issuer blob that does not decode leaves the
    // request without an issuer. Bytes after the last field are ignored, as the provider of every
    // release reads it that way.
    static std::optional<RevocationRequest> Parse(std::span<const uint8_t> body);
    // The same, with the certificates decoded by `decode`.
    static std::optional<RevocationRequest> Parse(std::span<const uint8_t> body,
                                                  const CertificateDecoder& decode);
    // The body above; none without a user name, a profile folder or a subject.
    std::optional<std::vector<uint8_t>> Serialize() const;
};

// Body: Dword result (always 0, ignored by the reader), then the status record: cbSize,
// dwIndex, dwError, dwReason, and fHasFreshnessTime, dwFreshnessTime when cbSize > 16.
std::vector<uint8_t> SerializeRevocationReply(uint32_t result,
                                              const CERT_REVOCATION_STATUS& status);
// Reads the result and the status record; on success copies dwIndex, dwError and dwReason into
// `caller`, and the freshness pair only when the caller's cbSize is at least 24. On failure the
// caller's block is untouched.
bool ParseRevocationReply(std::span<const uint8_t> body, CERT_REVOCATION_STATUS* caller);

}  // namespace common
