/*
 * Keeps picker rows in insertion order, hands out string keys, and finds certificates by linear
 * search.
 */
#include "desktop/cert_rows.h"

namespace desktop {

QString CertRows::Add(const CertIdentifier& cert) {
    // The count is read before appending, so the third row gets "<store>2".
    QString key = cert.certStore + QString::number(rows_.size());
    rows_.push_back({key, cert});
    return key;
}

std::optional<CertIdentifier> CertRows::Find(const QString& key) const {
    for (const Row& row : rows_) {
        if (row.key == key)
            return row.cert;
    }
    return std::nullopt;
}

}  // namespace desktop
