#pragma once

// Start-up and shut-down of the validation subsystem, which the service calls once each; both
// may be repeated in one process.
namespace engine {

// OpenSSL's error texts and algorithms, the system's OCSP object ids, and the CryptoW32
// contexts. 0 success, -1 failure.
int InitializeValidation();
// Frees the CryptoW32 contexts. OpenSSL itself stays usable: it frees
// its own state at process exit. Returns 0.
int ReleaseValidation();
// Frees the calling thread's OpenSSL error state; connection threads call it before they end.
int ReleaseThreadErrorState();

}  // namespace engine
