/*
 * Runs the General page: client on or off; request settings for nonce, PackedCRL, signing with a
 * certificate and the responder timeout; and the proxy, beside a column with the splash, version
 * and notice. ClearSettings, LoadSettings, CheckSettings and SaveSettings move values between the
 * controls and the library's working copy. The proxy is the exception: it is written to the
 * working copy as soon as the box or its dialog changes it. signCert is filled by a library
 * callback during LoadSettings and written back only while signing is on.
 */
#include "console/tabs/general_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/field_checks.h"
#include "console/library_calls.h"
#include "console/proxy_settings_dialog.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"

namespace console {
namespace {

// GetRequestSigningCert calls this with a certificate record. The tab is found only while
// LoadSettings holds a receiver. If the callback does not run, signCert keeps what it held, which
// ClearSettings resets beforehand.
int32_t KeepSigningCert(const StellconCertRecord* record) {
    if (GeneralTab* tab = CallbackReceiver<GeneralTab>::Current())
        tab->signCert = desktop::CertIdentifier::FromRecord(*record);
    return -1;
}

// Minimum width, in pixels, of the splash picture's label.
constexpr int kSplashWidth = 200;
constexpr char kNotice[] =
    "Stellwick checks online whether the certificates that programs on this computer rely on "
    "have been revoked. The settings shown here take effect for the user or scope chosen above "
    "as soon as they are applied.\n\nCopyright Tallowmere. All rights reserved.";

}  // namespace

GeneralTab::GeneralTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    picSplash = Named<QLabel>("picSplash");
    picSplash->setAlignment(Qt::AlignCenter);
    picSplash->setMinimumWidth(kSplashWidth);
    lblVersion = Named<QLabel>("lblVersion");
    Label2 = Named<QLabel>("Label2", QString::fromLatin1(kNotice));
    Label2->setWordWrap(true);

    auto* left = new QVBoxLayout;
    left->addWidget(BuildClientFrame());
    left->addWidget(BuildSettingsFrame());
    left->addWidget(BuildProxyFrame());
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(picSplash);
    right->addWidget(lblVersion);
    right->addWidget(Label2);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    // The left column gets three parts of the width to the right column's two.
    layout->addLayout(left, 3);
    layout->addLayout(right, 2);
}

QWidget* GeneralTab::BuildClientFrame() {
    QGroupBox* frame = Frame("Client");
    rbSystemEnabled = Named<QRadioButton>("rbSystemEnabled", QStringLiteral("Enable Client"));
    rbSystemDisabled = Named<QRadioButton>("rbSystemDisabled", QStringLiteral("Disable Client"));
    auto* layout = new QHBoxLayout(frame);
    layout->addWidget(rbSystemEnabled);
    layout->addWidget(rbSystemDisabled);
    layout->addStretch(1);
    for (QRadioButton* option : {rbSystemEnabled, rbSystemDisabled})
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
    return frame;
}

QWidget* GeneralTab::BuildSettingsFrame() {
    QGroupBox* frame = Frame("Settings");
    cbNonce = Named<QCheckBox>("cbNonce", QStringLiteral("Enable nonce support in OCSP requests"));
    cbPackedCRL = Named<QCheckBox>("cbPackedCRL", QStringLiteral("Enable PackedCRL support"));
    cbSignRequests =
        Named<QCheckBox>("cbSignRequests", QStringLiteral("Digitally sign outgoing requests"));
    txtSignCert = Named<QLineEdit>("txtSignCert");
    // The name is never typed; it comes from signCert. Its textChanged still marks a change.
    txtSignCert->setReadOnly(true);
    btnChooseSignCert = Named<QPushButton>("btnChooseSignCert", QStringLiteral("Choose..."));
    txtTimeout = Named<QLineEdit>("txtTimeout");
    txtTimeout->setFixedWidth(kNumberFieldWidth);

    auto* signing = new QHBoxLayout;
    signing->addSpacing(20);
    signing->addWidget(txtSignCert, 1);
    signing->addWidget(btnChooseSignCert);
    auto* timeout = new QHBoxLayout;
    timeout->addWidget(new QLabel(QStringLiteral("Responder Timeout:")));
    timeout->addWidget(txtTimeout);
    timeout->addWidget(new QLabel(QStringLiteral("ms")));
    timeout->addStretch(1);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(cbNonce);
    layout->addWidget(cbPackedCRL);
    layout->addWidget(cbSignRequests);
    layout->addLayout(signing);
    layout->addLayout(timeout);

    connect(cbNonce, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    connect(cbPackedCRL, &QCheckBox::toggled, this, &GeneralTab::PackedCRLChanged);
    for (QLineEdit* field : {txtSignCert, txtTimeout})
        connect(field, &QLineEdit::textChanged, this, [this] { host_.MarkChanged(); });
    connect(cbSignRequests, &QCheckBox::toggled, this, &GeneralTab::SigningChanged);
    connect(btnChooseSignCert, &QPushButton::clicked, this, &GeneralTab::ChooseSigningCertClicked);
    // Leaving the box runs the same timeout check that CheckSettings runs before a save.
    OnLeavingField(txtTimeout, [this] { TimeoutLeft(); });
    ShowSigningState();
    return frame;
}

// PackedCRL answers carry no nonce: the nonce box waits, with its tick, while it is on.
void GeneralTab::PackedCRLChanged(bool packed) {
    host_.MarkChanged();
    cbNonce->setEnabled(!packed);
}

void GeneralTab::TimeoutLeft() {
    CheckNumberField(txtTimeout, kResponderTimeoutRule, STELLCON(GetSocketTimeout), host_);
}

void GeneralTab::ChooseSigningCertClicked() {
    ChooseSigningCert();
}

void GeneralTab::ProxySettingsClicked() {
    EditProxySettings();
}

QWidget* GeneralTab::BuildProxyFrame() {
    QGroupBox* frame = Frame("Internet Proxy");
    cbProxy = Named<QCheckBox>("cbProxy", QStringLiteral("Use proxy server"));
    lblProxyNameLabel = Named<QLabel>("lblProxyNameLabel", QStringLiteral("Proxy:"));
    lblProxyName = Named<QLabel>("lblProxyName", QString::fromLatin1(kNoProxyText));
    lblProxyUserLabel = Named<QLabel>("lblProxyUserLabel", QStringLiteral("User:"));
    lblProxyUser = Named<QLabel>("lblProxyUser", QString::fromLatin1(kNoProxyText));
    cmdProxySettings = Named<QPushButton>("cmdProxySettings", QStringLiteral("Change"));
    // Plain text, so a host or user name containing markup is shown exactly as stored.
    for (QLabel* label : {lblProxyName, lblProxyUser})
        label->setTextFormat(Qt::PlainText);

    auto* layout = new QGridLayout(frame);
    layout->addWidget(cbProxy, 0, 0, 1, 3);
    layout->addWidget(lblProxyNameLabel, 1, 0);
    layout->addWidget(lblProxyName, 1, 1);
    layout->addWidget(lblProxyUserLabel, 2, 0);
    layout->addWidget(lblProxyUser, 2, 1);
    // The Change button spans both rows and sits at the right.
    layout->addWidget(cmdProxySettings, 1, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->setColumnStretch(1, 1);

    connect(cbProxy, &QCheckBox::toggled, this, &GeneralTab::ProxyChanged);
    connect(cmdProxySettings, &QPushButton::clicked, this, &GeneralTab::ProxySettingsClicked);
    return frame;
}

void GeneralTab::DisplayProxySettings() {
    // Everything shown comes from the working copy. The labels and Change follow GetUseProxy, and
    // the box is set last. Setting the box to the state just written raises no toggle, so a call
    // from ProxyChanged does not re-enter it.
    const bool use = STELLCON(GetUseProxy)() != 0;
    for (QWidget* part : std::initializer_list<QWidget*>{
             lblProxyNameLabel, lblProxyName, lblProxyUserLabel, lblProxyUser, cmdProxySettings})
        part->setEnabled(use);
    const QString host = ReadText(STELLCON(GetProxyHost));
    // With no host the placeholder kNoProxyText is shown, and ProxyChanged compares against it to
    // tell that no proxy is set up. Host gate with port 8080 shows as gate:8080.
    lblProxyName->setText(host.isEmpty() ? QString::fromLatin1(kNoProxyText)
                                         : host + u':' + QString::number(STELLCON(GetProxyPort)()));
    const QString user = ReadText(STELLCON(GetProxyName));
    lblProxyUser->setText(user.isEmpty() ? QString::fromLatin1(kNoProxyText) : user);
    cbProxy->setChecked(use);
}

bool GeneralTab::EditProxySettings() {
    ProxySettingsDialog dialog(host_.Owner());
    dialog.exec();
    // A cancel leaves the working copy and the box as they were and returns false.
    if (dialog.WasCancelled)
        return false;
    // Accepting turns the proxy on and writes host, port, user and password to the working copy at
    // once, before any Apply.
    STELLCON(SetUseProxy)(LibraryFlag(true));
    STELLCON(SetProxyHost)(LibraryText(dialog.Host).c_str());
    STELLCON(SetProxyPort)(dialog.Port);
    STELLCON(SetProxyNameA)(LibraryText(dialog.User).c_str());
    STELLCON(SetProxyPasswordA)(LibraryText(dialog.Password).c_str());
    DisplayProxySettings();
    host_.MarkChanged();
    return true;
}

// The box switches the proxy in the working copy at once. While a scope is being cleared and
// loaded the box only shows the working copy, and before the window is shown it is only set up.
void GeneralTab::ProxyChanged() {
    if (!host_.WindowShown() || host_.LoadingSettings())
        return;
    host_.MarkChanged();
    // Ticking the box with no proxy set up opens the dialog. Accepting it has already switched the
    // proxy on. Cancelling unticks the box, and that toggle re-enters this method, which switches
    // the proxy off in the working copy.
    if (cbProxy->isChecked() && lblProxyName->text() == QLatin1String(kNoProxyText)) {
        if (EditProxySettings())
            DisplayProxySettings();
        else
            cbProxy->setChecked(false);
        return;
    }
    STELLCON(SetUseProxy)(LibraryFlag(cbProxy->isChecked()));
    DisplayProxySettings();
}

void GeneralTab::ShowClientCaptions(bool enabled) {
    // Enabled shows "Client Enabled" beside "Disable Client"; disabled shows "Enable Client"
    // beside "Client Disabled".
    rbSystemEnabled->setText(enabled ? QStringLiteral("Client Enabled")
                                     : QStringLiteral("Enable Client"));
    rbSystemDisabled->setText(enabled ? QStringLiteral("Disable Client")
                                      : QStringLiteral("Client Disabled"));
}

void GeneralTab::ClearSettings() {
    // Resets controls before a scope loads, because LoadSettings sets the signing box and
    // certificate name only when signing is on.
    rbSystemEnabled->setChecked(true);
    // The previous scope's signing certificate must not be saved with this one.
    cbSignRequests->setChecked(false);
    txtSignCert->clear();
    signCert.reset();
    cbPackedCRL->setChecked(false);
    cbNonce->setChecked(false);
    cbProxy->setChecked(false);
    // The proxy part is shown from the working copy rather than blanked.
    DisplayProxySettings();
}

void GeneralTab::LoadSettings() {
    const bool enabled = STELLCON(GetSystemEnabled)() != 0;
    (enabled ? rbSystemEnabled : rbSystemDisabled)->setChecked(true);
    ShowClientCaptions(enabled);
    {
        // The receiver is scoped so it ends right after the call, and the callback can no longer
        // reach this tab.
        const CallbackReceiver<GeneralTab> receiver(this);
        STELLCON(GetRequestSigningCert)(KeepSigningCert);
    }
    // Only with signing on are the box and the certificate name set; otherwise they keep the
    // unticked, empty state ClearSettings left.
    if (STELLCON(GetRequestSigning)() != 0) {
        if (signCert)
            txtSignCert->setText(signCert->displayName);
        ShowFlag(cbSignRequests, STELLCON(GetRequestSigning)());
    }
    ShowNumber(txtTimeout, STELLCON(GetSocketTimeout)());
    ShowFlag(cbPackedCRL, STELLCON(GetUsePackedCRL)());
    ShowFlag(cbNonce, STELLCON(GetNonceEnabled)());
    // Same rule as PackedCRLChanged, applied once both boxes hold the loaded values.
    cbNonce->setEnabled(!cbPackedCRL->isChecked());
    DisplayProxySettings();
}

bool GeneralTab::CheckSettings() {
    // The timeout is the only field this page checks before saving.
    return CheckNumberField(txtTimeout, kResponderTimeoutRule, STELLCON(GetSocketTimeout), host_);
}

void GeneralTab::SaveSettings() {
    const bool enabled = rbSystemEnabled->isChecked();
    STELLCON(SetSystemEnabled)(LibraryFlag(enabled));
    // The captions follow the state just saved.
    ShowClientCaptions(enabled);
    STELLCON(SetRequestSigning)(FlagOf(cbSignRequests));
    // The certificate is written only when signing, as read back from the working copy, is on and
    // a certificate is known.
    if (STELLCON(GetRequestSigning)() != 0 && signCert) {
        STELLCON(SetRequestSigningCertExA)
        (LibraryText(signCert->certStore).c_str(), LibraryText(signCert->issuerName).c_str(),
         LibraryText(signCert->subjectPublicKey).c_str(),
         LibraryText(signCert->serialNumber).c_str(), LibraryText(signCert->displayName).c_str());
    }
    STELLCON(SetSocketTimeout)(NumberOf(txtTimeout));
    STELLCON(SetNonceEnabled)(FlagOf(cbNonce));
    STELLCON(SetUsePackedCRL)(FlagOf(cbPackedCRL));
    // The proxy switch is written once more from the box; the proxy details were already written
    // by EditProxySettings.
    STELLCON(SetUseProxy)(FlagOf(cbProxy));
}

}  // namespace console
