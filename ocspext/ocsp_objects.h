#pragma once

// Object ids of the system's own OCSP response types, and the one-time start-up that registers
// them and the error texts with OpenSSL.
namespace ocspext {

inline constexpr const char* kTallowmereOid = "1.3.6.1.4.1.52917";
inline constexpr const char* kQuilletResponseOid = "1.3.6.1.4.1.52917.1";
inline constexpr const char* kPackedCrlResponseOid = "1.3.6.1.4.1.52917.5";
inline constexpr const char* kPackedCrlResponseShortName = "twPackedCRLOCSPResponse";

// Registers the object ids and the missing error texts; safe to call from any thread, any number
// of times. False when OpenSSL refused the registration.
bool InitOcspExtensions();

// The NID of the PackedCRL response type (NID_undef before InitOcspExtensions).
int PackedCrlNid();

}  // namespace ocspext
