#include "console/tabs/responders_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

using Receiver = CallbackReceiver<RespondersTab>;

// Sizes in twips, as the mappings frame is laid out (15 twips a pixel).
constexpr int kListWidth = 2415 / 15;
constexpr int kListHeight = 2400 / 15;
constexpr int kButtonWidth = 1335 / 15;

// The AIA caption, broken where the check box wraps it.
constexpr char kAIACaption[] =
    "Check certificates for an OCSP AIA field, which will specify the responder URL to use\n"
    "when validating the certificate.";

int32_t AddResponderOfIssuer(const StellconCertRecord* issuer, const char16_t* url,
                             int32_t length) {
    if (RespondersTab* tab = Receiver::Current())
        tab->AddIssuerMapping(desktop::CertIdentifier::FromRecord(*issuer),
                              desktop::RecordText(url, length));
    return -1;
}

int32_t EnumerateIssuer(const StellconCertRecord* record) {
    const auto issuer = desktop::CertIdentifier::FromRecord(*record);
    STELLCON(EnumResponders)
    (LibraryText(issuer.certStore).c_str(), LibraryText(issuer.issuerName).c_str(),
     LibraryText(issuer.subjectPublicKey).c_str(), LibraryText(issuer.serialNumber).c_str(),
     LibraryText(issuer.displayName).c_str(), AddResponderOfIssuer);
    return -1;
}

}  // namespace

RespondersTab::RespondersTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildMappingsFrame());
    layout->addWidget(BuildFallbackFrame());
    layout->addWidget(BuildAIAFrame());
    layout->addStretch(1);
}

QWidget* RespondersTab::BuildMappingsFrame() {
    QGroupBox* frame = Frame("Issuer-Responder Mappings");
    lblIssuers = Named<QLabel>("lblIssuers", QStringLiteral("Issuers"));
    lvIssuerMappings = Named<QTreeWidget>("lvIssuerMappings");
    lvIssuerMappings->setRootIsDecorated(false);
    lvIssuerMappings->setMinimumSize(kListWidth, kListHeight);
    lblResponders = Named<QLabel>("lblResponders", QStringLiteral("Responders"));
    lbResponders = Named<QListWidget>("lbResponders");
    lbResponders->setMinimumSize(kListWidth, kListHeight);
    btnMappingAdd = Named<QPushButton>("btnMappingAdd", QStringLiteral("Add"));
    btnMappingRemove = Named<QPushButton>("btnMappingRemove", QStringLiteral("Remove"));
    btnMappingEdit = Named<QPushButton>("btnMappingEdit", QStringLiteral("Edit"));
    btnUp = Named<QPushButton>("btnUp", QStringLiteral("Up"));
    btnDown = Named<QPushButton>("btnDown", QStringLiteral("Down"));

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {btnMappingAdd, btnMappingRemove, btnMappingEdit, btnUp, btnDown}) {
        button->setFixedWidth(kButtonWidth);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    auto* layout = new QGridLayout(frame);
    layout->addWidget(lblIssuers, 0, 0);
    layout->addWidget(lblResponders, 0, 1);
    layout->addWidget(lvIssuerMappings, 1, 0);
    layout->addWidget(lbResponders, 1, 1);
    layout->addLayout(buttons, 1, 2);
    return frame;
}

QWidget* RespondersTab::BuildFallbackFrame() {
    QGroupBox* frame = Frame("Fallback Responder");
    cbDefaultResponder = Named<QCheckBox>(
        "cbDefaultResponder",
        QStringLiteral("Enable a Fallback Responder that will be used when other options do not "
                       "apply."));
    txtDefaultResponder = Named<QLineEdit>("txtDefaultResponder");
    btnResponderTest = Named<QPushButton>("btnResponderTest", QStringLiteral("Test"));
    auto* url = new QHBoxLayout;
    url->addWidget(new QLabel(QStringLiteral("Fallback Responder URL:")));
    url->addWidget(txtDefaultResponder, 1);
    url->addWidget(btnResponderTest);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(cbDefaultResponder);
    layout->addLayout(url);
    connect(cbDefaultResponder, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    connect(txtDefaultResponder, &QLineEdit::textChanged, this, [this] { host_.MarkChanged(); });
    return frame;
}

QWidget* RespondersTab::BuildAIAFrame() {
    QGroupBox* frame = Frame("AIA Checking");
    cbAIAChecking = Named<QCheckBox>("cbAIAChecking", QString::fromLatin1(kAIACaption));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(cbAIAChecking);
    connect(cbAIAChecking, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    return frame;
}

void RespondersTab::ClearIssuerMappings() {
    lvIssuerMappings->clear();
    mappings.clear();
    lbResponders->clear();
    lbResponders->setToolTip(QString());
    for (QPushButton* button : {btnMappingEdit, btnMappingRemove, btnUp, btnDown})
        button->setEnabled(false);
}

void RespondersTab::ReloadIssuerMappings() {
    ClearIssuerMappings();
    Receiver receiver(this);
    if (!Succeeded(STELLCON(EnumIssuerMappings)(EnumerateIssuer))) {
        desktop::ShowMessageBox(
            QStringLiteral("Stellwick Warning"),
            QStringLiteral("Warning! Errors occurred while retrieving Issuer-Responders mappings. "
                           "Not all mappings might be displayed"),
            stelltext::kMbOk | desktop::kMbIconExclamation, host_.Owner());
    }
}

void RespondersTab::AddIssuerMapping(const desktop::CertIdentifier& issuer,
                                     const QString& responder) {
    auto found = std::find_if(mappings.begin(), mappings.end(),
                              [&issuer](const IRMapping& m) { return m.issuer.Equals(issuer); });
    if (found == mappings.end()) {
        IRMapping mapping;
        mapping.issuer = issuer;
        mappings.push_back(mapping);
        found = std::prev(mappings.end());
        auto* item = new QTreeWidgetItem(lvIssuerMappings, {issuer.displayName});
        item->setData(0, Qt::UserRole,
                      issuer.issuerName + issuer.serialNumber + issuer.subjectPublicKey);
    }
    found->AddResponder(responder);
    host_.MarkChanged();
}

}  // namespace console
