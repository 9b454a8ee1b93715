#pragma once

#include <cstdint>

#include <QString>

// How the front ends name a certificate: the five texts of a support library's certificate
// record (store, display name, public key, issuer, serial; the last three upper-case hex).
namespace desktop {

// length - 1 units of a record's text; empty for a length of 0 or less.
QString RecordText(const char16_t* text, int32_t length);

struct CertIdentifier {
    QString certStore;
    QString displayName;
    QString subjectPublicKey;
    QString issuerName;
    QString serialNumber;

    // The same certificate: issuer, public key and serial equal as texts, letter case counting.
    bool Equals(const CertIdentifier& other) const;

    // From a record's five {UTF-16 text, length with its NUL} pairs; a field of length 0 or less
    // stays empty.
    template <class Record>
    static CertIdentifier FromRecord(const Record& record) {
        CertIdentifier id;
        id.certStore = RecordText(record.certStore.text, record.certStore.length);
        id.displayName = RecordText(record.displayName.text, record.displayName.length);
        id.issuerName = RecordText(record.issuerName.text, record.issuerName.length);
        id.serialNumber = RecordText(record.serialNumber.text, record.serialNumber.length);
        id.subjectPublicKey =
            RecordText(record.subjectPublicKey.text, record.subjectPublicKey.length);
        return id;
    }
};

}  // namespace desktop
