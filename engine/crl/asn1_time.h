#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <optional>

namespace engine {

// A UTCTime (YYMMDDhhmmss, then "Z" or a sign and hhmm) as seconds since 1970, UTC. Years 50..99
// are 1950..1999, 00..49 are 2000..2049. Nothing for a malformed or out-of-range text.
std::optional<int64_t> ASN1_UTCTIME_get(const ASN1_UTCTIME* time);

// A GeneralizedTime in the only form certificates and CRLs may use (YYYYMMDDhhmmssZ).
std::optional<int64_t> ASN1_GENERALIZEDTIME_get(const ASN1_GENERALIZEDTIME* time);

}  // namespace engine
