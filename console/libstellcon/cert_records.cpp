/*
 * Converts certificate identities to and from the C interface's records. ToRecord makes a record
 * whose five texts point into the identity. DeliverRecords hands such records to a callback one at
 * a time. IdentityFromTexts builds an identity back from the interface's UTF-8 arguments.
 */
#include "console/libstellcon/cert_records.h"

#include "platform/text.h"

namespace stellcon {
namespace {

StellconText Text(const std::u16string& text) {
    // An empty text goes over as a null pointer with length 0.
    return StellconText{text.empty() ? nullptr : text.c_str(), TextLength(text)};
}

}  // namespace

int32_t TextLength(std::u16string_view text) {
    // For example, u"abc" gives 4 with the NUL counted, while an empty text gives 0, not 1.
    return text.empty() ? 0 : static_cast<int32_t>(text.size() + 1);
}

StellconCertRecord ToRecord(const CertIdentity& identity) {
    return StellconCertRecord{Text(identity.store_name), Text(identity.display_name),
                              Text(identity.public_key), Text(identity.issuer),
                              Text(identity.serial)};
}

int32_t DeliverRecords(const std::vector<CertIdentity>& identities, StellconCertCallback callback) {
    if (callback == nullptr)
        return 0;
    for (const CertIdentity& identity : identities) {
        // The record itself is local to this step; its texts point into `identities`, which
        // outlives the loop.
        const StellconCertRecord record = ToRecord(identity);
        if (callback(&record) == 0)
            return 0;
    }
    return 1;
}

std::u16string FromAnsi(const char* text) {
    return text == nullptr ? std::u16string() : platform::Utf8ToUtf16(text);
}

CertIdentity IdentityFromTexts(const char* store, const char* issuer, const char* public_key,
                               const char* serial, const char* display_name) {
    CertIdentity identity;
    identity.store_name = FromAnsi(store);
    identity.display_name = FromAnsi(display_name);
    identity.public_key = FromAnsi(public_key);
    identity.issuer = FromAnsi(issuer);
    identity.serial = FromAnsi(serial);
    return identity;
}

bool NamesACertificate(const CertIdentity& identity) {
    return !identity.issuer.empty() && !identity.public_key.empty() && !identity.serial.empty();
}

}  // namespace stellcon
