/*
 * Reads and writes the revocation channel's request and reply bodies. The request parser takes a
 * decoder so the certificate step can be swapped; the default decodes DER through
 * Certificate::FromDer. Serialize writes the issuer flag as 1 or 0 and writes the issuer blob only
 * with a 1, mirroring the parser. The reply is read into a local status first and copied into the
 * caller's block only as far as that block's cbSize admits.
 */
#include "common/channels/revocation_messages.h"

#include "common/ipc/message_buffer.h"

namespace common {

std::optional<RevocationRequest> RevocationRequest::Parse(std::span<const uint8_t> body) {
    return Parse(body, [](std::span<const uint8_t> der) {
        return platform::crypt::Certificate::FromDer(der);
    });
}

std::optional<RevocationRequest> RevocationRequest::Parse(std::span<const uint8_t> body,
                                                          const CertificateDecoder& decode) {
    MessageBuffer in(body);
    RevocationRequest request;
    auto user = in.GetString();
    if (!user || !in.GetDword(&request.session_id))
        return std::nullopt;
    auto profile = in.GetString();
    // The subject blob is read only when the profile string was read.
    auto subject_der = profile ? in.GetBlob() : std::nullopt;
    if (!subject_der)
        return std::nullopt;
    // A subject that does not decode fails the whole request.
    auto subject = decode(*subject_der);
    if (!subject)
        return std::nullopt;
    uint32_t issuer_flag = 0;
    if (!in.GetDword(&issuer_flag))
        return std::nullopt;
    // Any non-zero flag means an issuer blob follows, so a flag of 2 reads one too.
    if (issuer_flag != 0) {
        auto issuer_der = in.GetBlob();
        if (!issuer_der)
            return std::nullopt;
        // The blob is consumed even when it does not decode, so the trailing Dwords stay aligned.
        // The request is then simply left without an issuer.
        if (auto issuer = decode(*issuer_der))
            request.issuer = std::move(*issuer);
    }
    if (!in.GetDword(&request.reserved) || !in.GetDword(&request.caller_process_id) ||
        !in.GetDword(&request.cache_only))
        return std::nullopt;
    // Fields are moved in only after every read succeeded, so a failure returns no partial
    // request.
    request.user_name = std::move(*user);
    request.profile_folder = std::move(*profile);
    request.subject = std::move(*subject);
    return request;
}

std::optional<std::vector<uint8_t>> RevocationRequest::Serialize() const {
    if (user_name.empty() || profile_folder.empty() || !subject)
        return std::nullopt;
    MessageBuffer out;
    bool ok = out.PutString(user_name) && out.PutDword(session_id) &&
              out.PutString(profile_folder) && out.PutBlob(subject->der()) &&
              out.PutDword(issuer ? 1 : 0);
    if (ok && issuer)
        ok = out.PutBlob(issuer->der());
    // The chain stops at the first failed write; any failure discards the whole body.
    ok =
        ok && out.PutDword(reserved) && out.PutDword(caller_process_id) && out.PutDword(cache_only);
    if (!ok)
        return std::nullopt;
    return out.GetBytes();
}

std::vector<uint8_t> SerializeRevocationReply(uint32_t result,
                                              const CERT_REVOCATION_STATUS& status) {
    MessageBuffer out;
    out.PutDword(result);
    // The status is written whole, including freshness when its cbSize exceeds 16.
    out.PutRevocationStatus(status);
    return out.GetBytes();
}

bool ParseRevocationReply(std::span<const uint8_t> body, CERT_REVOCATION_STATUS* caller) {
    MessageBuffer in(body);
    uint32_t result = 0;
    // A null caller fails before anything is read.
    if (caller == nullptr || !in.GetDword(&result))
        return false;
    auto status = in.GetRevocationStatus();
    if (!status)
        return false;
    caller->dwIndex = status->dwIndex;
    caller->dwError = status->dwError;
    caller->dwReason = status->dwReason;
    // The caller's own cbSize decides the copy. A 16-byte block gets only index, error and reason,
    // while 24 or more also gets freshness. The caller's cbSize itself is never overwritten.
    if (caller->cbSize >= STWK_REVOCATION_STATUS_FRESHNESS_SIZE) {
        caller->fHasFreshnessTime = status->fHasFreshnessTime;
        caller->dwFreshnessTime = status->dwFreshnessTime;
    }
    return true;
}

}  // namespace common
