// Moving every setting between the tabs and the library's working copy: clearing the controls,
// loading a scope into them, and applying them back with the save of the scope.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <array>

#include "console/field_checks.h"
#include "console/library_calls.h"
#include "console/main_window.h"
#include "console/tabs/crl_cache_tab.h"
#include "console/tabs/general_tab.h"
#include "console/tabs/logging_tab.h"
#include "console/tabs/notification_tab.h"
#include "console/tabs/responders_tab.h"
#include "console/tabs/timing_tab.h"
#include "console/tabs/trust_tab.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

using Getter = int32_t (*)();
using Setter = int32_t (*)(int32_t);

// Callback given to GetRequestSigningCert. It stores the record's identifier in whichever
// GeneralTab is registered as current; with none registered, the record is dropped. It always
// returns -1.
int32_t KeepSigningCert(const StellconCertRecord* record) {
    if (GeneralTab* tab = CallbackReceiver<GeneralTab>::Current())
        tab->signCert = desktop::CertIdentifier::FromRecord(*record);
    return -1;
}

// Any nonzero library value ticks the box, so -1 and 1 both count as on.
void Tick(QAbstractButton* box, int32_t value) {
    box->setChecked(value != 0);
}

int32_t Flag(const QAbstractButton* box) {
    return LibraryFlag(box->isChecked());
}

void ShowNumber(QLineEdit* field, int32_t value) {
    field->setText(QString::number(value));
}

// Reads a box as it is stored: "  600 " gives 600, "abc" gives 0, "2.5" gives 2.
int32_t Number(const QLineEdit* field) {
    return LeadingNumber(field->text());
}

// In load and apply order: self-signed, good, revoked, unknown, error.
std::array<Getter, 5> NotificationGetters() {
    return {STELLCON(GetSelfSignedResponseNotifications), STELLCON(GetGoodResponseNotifications),
            STELLCON(GetRevokedResponseNofitications), STELLCON(GetUnknownResponseNotifications),
            STELLCON(GetErrorResponseNotifications)};
}

std::array<Setter, 5> NotificationSetters() {
    return {STELLCON(SetSelfSignedResponseNotifications), STELLCON(SetGoodResponseNotifications),
            STELLCON(SetRevokedResponseNotifications), STELLCON(SetUnknownResponseNotifications),
            STELLCON(SetErrorResponseNotifications)};
}

// Debug, error, unknown, revoked, good: to the log file, then to the event log.
std::array<Getter, 10> LogGetters() {
    return {STELLCON(GetLogDebugToFile),       STELLCON(GetLogErrorToFile),
            STELLCON(GetLogUnknownToFile),     STELLCON(GetLogRevokedToFile),
            STELLCON(GetLogGoodToFile),        STELLCON(GetLogDebugToEventLog),
            STELLCON(GetLogErrorToEventLog),   STELLCON(GetLogUnknownToEventLog),
            STELLCON(GetLogRevokedToEventLog), STELLCON(GetLogGoodToEventLog)};
}

std::array<Setter, 10> LogSetters() {
    return {STELLCON(SetLogDebugToFile),       STELLCON(SetLogErrorToFile),
            STELLCON(SetLogUnknownToFile),     STELLCON(SetLogRevokedToFile),
            STELLCON(SetLogGoodToFile),        STELLCON(SetLogDebugToEventLog),
            STELLCON(SetLogErrorToEventLog),   STELLCON(SetLogUnknownToEventLog),
            STELLCON(SetLogRevokedToEventLog), STELLCON(SetLogGoodToEventLog)};
}

// Five file boxes, then five event-log boxes, matching the order of LogGetters and LogSetters,
// which are paired with them by index.
std::array<QCheckBox*, 10> LogBoxes(const LoggingTab& tab) {
    const auto file = tab.FileBoxes();
    const auto event_log = tab.EventLogBoxes();
    return {file[0],      file[1],      file[2],      file[3],      file[4],
            event_log[0], event_log[1], event_log[2], event_log[3], event_log[4]};
}

}  // namespace

void MainWindow::ShowClientCaptions(bool enabled) {
    general->rbSystemEnabled->setText(enabled ? QStringLiteral("Client Enabled")
                                              : QStringLiteral("Enable Client"));
    general->rbSystemDisabled->setText(enabled ? QStringLiteral("Disable Client")
                                               : QStringLiteral("Client Disabled"));
}

// Puts every control back to a neutral state, so values from a previously loaded scope never
// remain when the new scope lacks a setting. Apply ends disabled.
void MainWindow::ClearSettingControls() {
    general->rbSystemEnabled->setChecked(true);

    responders->cbDefaultResponder->setChecked(false);
    responders->txtDefaultResponder->clear();
    responders->txtDefaultResponder->setEnabled(false);
    responders->btnResponderTest->setEnabled(false);
    responders->cbAIAChecking->setChecked(false);

    trust->rbUntrustedReject->setChecked(true);

    for (QCheckBox* box : notification->NotificationTypes())
        box->setChecked(false);
    // The sliders go to their lowest position, whatever range the tab gave them.
    notification->slAlertSpeed->setValue(notification->slAlertSpeed->minimum());
    notification->slAlertDuration->setValue(notification->slAlertDuration->minimum());

    // The previous scope's signing certificate must not be saved with this one.
    general->cbSignRequests->setChecked(false);
    general->txtSignCert->clear();
    general->signCert.reset();

    for (QCheckBox* box : LogBoxes(*logging))
        box->setChecked(false);
    logging->cbReqRespBodies->setChecked(false);

    timing->cbCache->setChecked(false);
    timing->txtMaxCache->clear();
    // The cache time fields are disabled along with the unticked cache box, just as LoadSettings
    // ties them to that box.
    for (QWidget* part : std::initializer_list<QWidget*>{
             timing->lblCacheTime, timing->lblCacheTimeUnits, timing->txtMaxCache})
        part->setEnabled(false);
    timing->txtMaxResponseSkew->clear();
    logging->txtMaxLogSize->clear();

    general->cbPackedCRL->setChecked(false);
    general->cbNonce->setChecked(false);
    general->cbProxy->setChecked(false);

    logging->oLogHomeDir->setChecked(true);
    logging->btnSetLogDirectory->setEnabled(false);
    logging->ShowLogDirectory(QString());

    // Runs after cbProxy is unticked, so the proxy display shows the cleared state.
    general->DisplayProxySettings();
    trust->ClearTrustedCerts();
    responders->ClearIssuerMappings();
    btnApply->setEnabled(false);
}

void MainWindow::LoadSettings() {
    loading_ = true;
    ClearSettingControls();

    // The radio buttons and their captions are set from one reading, so they cannot disagree.
    const bool enabled = STELLCON(GetSystemEnabled)() != 0;
    (enabled ? general->rbSystemEnabled : general->rbSystemDisabled)->setChecked(true);
    ShowClientCaptions(enabled);

    Tick(responders->cbDefaultResponder, STELLCON(GetDefaultResponderEnabled)());
    responders->txtDefaultResponder->setText(ReadText(STELLCON(GetDefaultResponderURL)));
    responders->txtDefaultResponder->setEnabled(STELLCON(GetDefaultResponderEnabled)() != 0);
    // Test is enabled only when the fallback box is ticked and the URL box is not empty.
    responders->btnResponderTest->setEnabled(responders->cbDefaultResponder->isChecked() &&
                                             !responders->txtDefaultResponder->text().isEmpty());
    Tick(responders->cbAIAChecking, STELLCON(GetAIAChecking)());

    // 1 selects accept and 2 selects verify; any other value, including 0, selects reject,
    // matching the values ApplySettings writes back.
    switch (STELLCON(GetUntrustedCertBehavior)()) {
        case 1:
            trust->rbUntrustedAccept->setChecked(true);
            break;
        case 2:
            trust->rbUntrustedVerify->setChecked(true);
            break;
        default:
            trust->rbUntrustedReject->setChecked(true);
            break;
    }
    Tick(trust->rbTreatUnknownAsUnknown, ~STELLCON(GetTreatUnknownAsError)());
    Tick(trust->rbTreatUnknownAsError, STELLCON(GetTreatUnknownAsError)());

    const auto types = notification->NotificationTypes();
    const auto type_getters = NotificationGetters();
    // One library getter per notification box, paired by index.
    for (size_t i = 0; i < types.size(); ++i)
        Tick(types[i], type_getters[i]());
    notification->slAlertSpeed->setValue(STELLCON(GetAlertSpeed)());
    notification->slAlertDuration->setValue(STELLCON(GetAlertDuration)());

    {
        // The receiver exists only inside this block, so KeepSigningCert finds this tab as current
        // only during the call below.
        const CallbackReceiver<GeneralTab> receiver(general);
        STELLCON(GetRequestSigningCert)(KeepSigningCert);
    }
    // The certificate is shown only when request signing is on; otherwise the box and tick stay as
    // ClearSettingControls left them, even if a certificate was received.
    if (STELLCON(GetRequestSigning)() != 0) {
        if (general->signCert)
            general->txtSignCert->setText(general->signCert->displayName);
        Tick(general->cbSignRequests, STELLCON(GetRequestSigning)());
    }

    const auto log_boxes = LogBoxes(*logging);
    const auto log_getters = LogGetters();
    for (size_t i = 0; i < log_boxes.size(); ++i)
        Tick(log_boxes[i], log_getters[i]());
    Tick(logging->cbReqRespBodies, STELLCON(GetIncludeBodyLogging)());
    // Body logging can be changed only while debug logging to the file is ticked.
    logging->cbReqRespBodies->setEnabled(logging->cbLogDebugFile->isChecked());

    Tick(timing->cbCache, STELLCON(GetEnableCache)());
    ShowNumber(timing->txtMaxCache, STELLCON(GetMaxCacheLife)());
    // The cache time fields follow the cache box just loaded.
    for (QWidget* part : std::initializer_list<QWidget*>{
             timing->lblCacheTime, timing->lblCacheTimeUnits, timing->txtMaxCache})
        part->setEnabled(timing->cbCache->isChecked());

    ShowNumber(timing->txtMaxResponseSkew, STELLCON(GetResponderSkew)());
    ShowNumber(logging->txtMaxLogSize, STELLCON(GetMaxLogSize)());
    ShowNumber(general->txtTimeout, STELLCON(GetSocketTimeout)());

    Tick(general->cbPackedCRL, STELLCON(GetUsePackedCRL)());
    Tick(general->cbNonce, STELLCON(GetNonceEnabled)());
    general->cbNonce->setEnabled(!general->cbPackedCRL->isChecked());

    // Without a log folder of the scope's own, the custom folder is the only choice.
    const int32_t home_log_length = TextLength(STELLCON(GetUserHomeLogDir));
    logging->oLogHomeDir->setEnabled(home_log_length > 0);
    if (home_log_length <= 0) {
        // This writes to the working copy during the load, so a scope without a home log folder is
        // switched to the custom folder before it is read back below.
        STELLCON(SetUseUserHomeForLogging)(LibraryFlag(false));
        logging->oLogCustomDir->setChecked(true);
        logging->btnSetLogDirectory->setEnabled(true);
    }
    // Read after the write above, so with no home folder this always takes the custom branch.
    if (STELLCON(GetUseUserHomeForLogging)() != 0) {
        logging->oLogHomeDir->setChecked(true);
        logging->btnSetLogDirectory->setEnabled(false);
        logging->ShowLogDirectory(ReadText(STELLCON(GetUserHomeLogDir), home_log_length));
    } else {
        logging->oLogCustomDir->setChecked(true);
        logging->btnSetLogDirectory->setEnabled(true);
        const QString custom = ReadText(STELLCON(GetCustomLogDir));
        // An empty custom folder leaves the display that ClearSettingControls cleared.
        if (!custom.isEmpty())
            logging->ShowLogDirectory(custom);
    }

    Tick(crlCache->cbCRLCacheEnabled, STELLCON(GetCRLCachingEnabled)());

    const int32_t home_crl_length = TextLength(STELLCON(GetUserHomeCRLDir));
    crlCache->hasHomeCRLDir = home_crl_length > 0;
    // The default folder is chosen only when the scope asks for it and it actually exists;
    // otherwise the custom choice is shown.
    if (STELLCON(GetUseUserHomeForCRLs)() != 0 && crlCache->hasHomeCRLDir) {
        crlCache->rbDefaultCRLDir->setChecked(true);
        crlCache->ShowCRLCacheDir(ReadText(STELLCON(GetUserHomeCRLDir), home_crl_length));
    } else {
        crlCache->rbCustomCRLDir->setChecked(true);
        // Empty when the scope has none: the previous scope's folder must not stay.
        crlCache->ShowCRLCacheDir(ReadText(STELLCON(GetCustomCRLDir)));
    }

    crlCache->UpdateCRLCacheControls();
    general->DisplayProxySettings();
    ShowTab(kTabGeneral);
    trust->ReloadTrustedCerts();
    responders->ReloadIssuerMappings();
    general->DisplayProxySettings();
    crlCache->ReloadCDPs();

    btnUseDefaults->setEnabled(Low16(STELLCON(IsDefaultSettings)()) <= 0);
    btnApply->setEnabled(false);
    loading_ = false;
}

// The checks run in order and stop at the first refusal, which shows its own message, so the user
// sees one problem at a time.
bool MainWindow::CheckBeforeApply() {
    if (responders->cbDefaultResponder->isChecked() &&
        responders->txtDefaultResponder->text().trimmed().isEmpty()) {
        ShowTab(kTabResponders);
        responders->txtDefaultResponder->setFocus();
        desktop::ShowMessageBox(
            QStringLiteral("Stellwick Warning"),
            QStringLiteral("If a Fallback Responder is enabled, the Fallback Responder URL must "
                           "not be empty. \r\nPlease fix this problem before applying changes."),
            stelltext::kMbOk | desktop::kMbIconExclamation, this);
        return false;
    }
    return CheckNumberField(general->txtTimeout, kResponderTimeoutRule, STELLCON(GetSocketTimeout),
                            *this) &&
           CheckNumberField(timing->txtMaxCache, kMaxCacheRule, STELLCON(GetMaxCacheLife), *this) &&
           CheckNumberField(timing->txtMaxResponseSkew, kResponderSkewRule,
                            STELLCON(GetResponderSkew), *this) &&
           CheckNumberField(logging->txtMaxLogSize, kMaxLogSizeRule, STELLCON(GetMaxLogSize),
                            *this) &&
           logging->CheckCustomLogDir() && crlCache->CheckCustomCRLDir();
}

bool MainWindow::ApplySettings() {
    // Every check runs before the first write: a refused value leaves the working copy as it was.
    if (!current_scope_ || !CheckBeforeApply())
        return false;

    const bool enabled = general->rbSystemEnabled->isChecked();
    STELLCON(SetSystemEnabled)(LibraryFlag(enabled));
    ShowClientCaptions(enabled);

    STELLCON(SetDefaultResponderURLA)
    (LibraryText(responders->txtDefaultResponder->text().trimmed()).c_str());
    STELLCON(SetDefaultResponderEnabled)(Flag(responders->cbDefaultResponder));
    STELLCON(SetAIAChecking)(Flag(responders->cbAIAChecking));

    // The reverse of the mapping in LoadSettings: verify gives 2, accept 1, and anything else 0.
    const int32_t untrusted = trust->rbUntrustedVerify->isChecked()   ? 2
                              : trust->rbUntrustedAccept->isChecked() ? 1
                                                                      : 0;
    STELLCON(SetUntrustedCertBehavior)(untrusted);
    STELLCON(SetTreatUnknownAsError)(Flag(trust->rbTreatUnknownAsError));

    const auto types = notification->NotificationTypes();
    const auto type_setters = NotificationSetters();
    for (size_t i = 0; i < types.size(); ++i)
        type_setters[i](Flag(types[i]));
    STELLCON(SetAlertSpeed)(notification->slAlertSpeed->value());
    STELLCON(SetAlertDuration)(notification->slAlertDuration->value());

    STELLCON(SetRequestSigning)(Flag(general->cbSignRequests));
    // The flag is read back after it is written, and the certificate is sent only when signing is
    // on and one is known; otherwise the stored certificate is not touched.
    if (STELLCON(GetRequestSigning)() != 0 && general->signCert) {
        const desktop::CertIdentifier& cert = *general->signCert;
        STELLCON(SetRequestSigningCertExA)
        (LibraryText(cert.certStore).c_str(), LibraryText(cert.issuerName).c_str(),
         LibraryText(cert.subjectPublicKey).c_str(), LibraryText(cert.serialNumber).c_str(),
         LibraryText(cert.displayName).c_str());
    }

    const auto log_boxes = LogBoxes(*logging);
    const auto log_setters = LogSetters();
    for (size_t i = 0; i < log_boxes.size(); ++i)
        log_setters[i](Flag(log_boxes[i]));
    STELLCON(SetIncludeBodyLogging)(Flag(logging->cbReqRespBodies));

    // The checks above have already passed; the numbers are stored as LeadingNumber reads the box
    // text.
    STELLCON(SetMaxCacheLife)(Number(timing->txtMaxCache));
    STELLCON(SetResponderSkew)(Number(timing->txtMaxResponseSkew));
    STELLCON(SetMaxLogSize)(Number(logging->txtMaxLogSize));
    STELLCON(SetSocketTimeout)(Number(general->txtTimeout));

    STELLCON(SetNonceEnabled)(Flag(general->cbNonce));
    STELLCON(SetUsePackedCRL)(Flag(general->cbPackedCRL));
    STELLCON(SetUseProxy)(Flag(general->cbProxy));

    // With the home folder chosen, the custom folder is set to null; with the custom folder
    // chosen, its trimmed text is written.
    if (logging->oLogHomeDir->isChecked()) {
        STELLCON(SetUseUserHomeForLogging)(LibraryFlag(true));
        STELLCON(SetLogDirectoryA)(nullptr);
    } else {
        STELLCON(SetUseUserHomeForLogging)(LibraryFlag(false));
        STELLCON(SetLogDirectoryA)(LibraryText(logging->txtLogDirectory->text().trimmed()).c_str());
    }

    STELLCON(SetEnableCache)(Flag(timing->cbCache));
    STELLCON(SetCRLCachingEnabled)(Flag(crlCache->cbCRLCacheEnabled));

    // With the default folder chosen, the custom CRL folder is left as it was in the working copy.
    if (crlCache->rbDefaultCRLDir->isChecked()) {
        STELLCON(SetUseUserHomeForCRLs)(LibraryFlag(true));
    } else {
        STELLCON(SetUseUserHomeForCRLs)(LibraryFlag(false));
        STELLCON(SetCustomCRLDir)(LibraryText(crlCache->txtCRLCacheDir->text().trimmed()).c_str());
    }

    // The setters above only change the working copy; the save for the current scope stores it,
    // and its result alone decides what this returns.
    int32_t saved = 0;
    switch (*current_scope_) {
        case Scope::kDefault:
            saved = STELLCON(SaveDefault)();
            break;
        case Scope::kSystemUser:
            saved = STELLCON(SaveSystemUser)();
            break;
        case Scope::kCurrentUser:
            saved = STELLCON(SaveCurrentUser)();
            break;
    }
    if (Succeeded(saved))
        return true;
    // On a failed save the applied values stay in the working copy, and false tells the caller
    // nothing was stored.
    desktop::ShowMessageBox(QStringLiteral("Error"),
                            QStringLiteral("An error was encountered saving the settings."),
                            stelltext::kMbOk | desktop::kMbIconStop, this);
    return false;
}

}  // namespace console
