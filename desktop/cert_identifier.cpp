/*
 * Compares certificate identities by text and turns a record's counted UTF-16 text into a QString.
 */
#include "desktop/cert_identifier.h"

namespace desktop {

bool CertIdentifier::Equals(const CertIdentifier& other) const {
    return issuerName == other.issuerName && subjectPublicKey == other.subjectPublicKey &&
           serialNumber == other.serialNumber;
}

QString RecordText(const char16_t* text, int32_t length) {
    if (text == nullptr || length <= 0)
        return QString();
    // The length counts the terminating NUL, so a length of 1 gives an empty string.
    return QString::fromUtf16(text, length - 1);
}

}  // namespace desktop
