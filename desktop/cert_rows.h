#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "desktop/cert_identifier.h"

// The certificates a picker shows, numbered from 1 in the order they were added, each with the
// key of its row: the certificate's store followed by the number of rows before it (the first
// of a list gets "<store>0"), so keys are unique within one filling.
namespace desktop {

class CertRows {
  public:
    void Clear() { rows_.clear(); }
    // Appends the certificate and gives its key.
    QString Add(const CertIdentifier& cert);
    // The certificate of the first row with this key.
    std::optional<CertIdentifier> Find(const QString& key) const;
    int Count() const { return static_cast<int>(rows_.size()); }

  private:
    struct Row {
        QString key;
        CertIdentifier cert;
    };
    std::vector<Row> rows_;
};

}  // namespace desktop
