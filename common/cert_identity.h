#pragma once

#include <string>

// How the settings and the front ends name a certificate. An empty text is an absent field.
// The last three are upper-case hex: the key bits of the subject public key, the DER issuer Name,
// and the serial bytes least significant first.
struct CertIdentity {
    std::u16string store_name;
    std::u16string display_name;
    std::u16string public_key;
    std::u16string issuer;
    std::u16string serial;

    bool operator==(const CertIdentity&) const = default;
};

// Orders by issuer, then public key, then serial (code units); 0 means the same certificate.
// The store and display names take no part.
inline int CompareCertIdentity(const CertIdentity& a, const CertIdentity& b) {
    if (int c = a.issuer.compare(b.issuer); c != 0)
        return c;
    if (int c = a.public_key.compare(b.public_key); c != 0)
        return c;
    return a.serial.compare(b.serial);
}

struct CertIdentityLess {
    bool operator()(const CertIdentity& a, const CertIdentity& b) const {
        return CompareCertIdentity(a, b) < 0;
    }
};
