#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "probe/libstellprobe/stellprobe.h"
#include "probe/requestor_window.h"

class QWidget;

namespace desktop {
class frmTrustCert;
}

// The callbacks through which the support library fills the store picker (each store goes into
// the picker being filled, then that store's certificates), and the certificate picker as the
// window asks for it.
namespace probe {

int32_t StoreCallback(const char16_t* name, int32_t length);
int32_t CertCallback(const StellprobeCertRecord* record);

// The store picker's filling: every system store and its certificates.
void FillStorePicker();

// Shows the picker modally over `owner` with the caption; its choice, or none when cancelled.
std::optional<ChosenCert> ChooseCertificate(desktop::frmTrustCert& picker, QWidget* owner,
                                            const QString& caption);

}  // namespace probe
