#pragma once

// The responder policy's verification flags. The low ones mean what OpenSSL's OCSP flags of the
// same value mean; 0x1000 and 0x2000 are the system's own and mean something else to OpenSSL 3,
// so none of these is ever handed to libcrypto.
namespace ocspext {

inline constexpr unsigned long kVerifyNoIntern = 0x2;      // do not search the response's certs
inline constexpr unsigned long kVerifyNoSignature = 0x4;   // skip the signature check
inline constexpr unsigned long kVerifyNoChain = 0x8;       // response certs are not untrusted CAs
inline constexpr unsigned long kVerifyNoVerify = 0x10;     // skip chain verification
inline constexpr unsigned long kVerifyNoExplicit = 0x20;   // no explicit-trust fallback
inline constexpr unsigned long kVerifyNoChecks = 0x100;    // skip the issuer checks
inline constexpr unsigned long kVerifyTrustOther = 0x200;  // given certificates are trusted
inline constexpr unsigned long kVerifyAcceptNoCheckMissing = 0x1000;  // accept no no-check
inline constexpr unsigned long kVerifyAskCallerNoCheck = 0x2000;      // caller validates signer

// Verification results besides 1 (verified) and 0 (not verified).
inline constexpr int kVerifyRejectedNoCheck = -1;
inline constexpr int kVerifyValidateSigner = -10;

// UntrustedBehavior 0, 1, 2 as verification flags; any other value counts as 0.
inline constexpr unsigned long PolicyFlags(int untrusted_behavior) {
    switch (untrusted_behavior) {
        case 1:
            return kVerifyTrustOther | kVerifyAcceptNoCheckMissing;
        case 2:
            return kVerifyTrustOther | kVerifyAskCallerNoCheck;
        default:
            return kVerifyTrustOther;
    }
}

}  // namespace ocspext
