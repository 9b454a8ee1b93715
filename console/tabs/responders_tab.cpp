/*
 * Builds the Responders page: issuer-to-responder mappings, a fallback responder and AIA checking.
 * The mappings are not held for SaveSettings; each Add, Edit, Remove or move calls the library or
 * a mapping dialog at once and then rebuilds the lists from the library. The rebuild enumerates
 * issuers and, per issuer, their responders through two free callbacks that reach this tab through
 * the CallbackReceiver created in ReloadIssuerMappings. The mappings vector and the issuer tree's
 * rows share one index, which every handler checks before using it. Selection is lost on a
 * rebuild, so Reselect puts the issuer and responder line back.
 */
#include "console/tabs/responders_tab.h"

#include <algorithm>
#include <optional>

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/library_calls.h"
#include "console/mapping_wizard.h"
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

// Reselect's line for "the last responder".
constexpr int kLastLine = -2;

// The name the library's tab lock is asked about in TabEnabled().
constexpr char kTabName[] = "Responders";

// The AIA caption, broken where the check box wraps it.
constexpr char kAIACaption[] =
    "Check certificates for an OCSP AIA field, which will specify the responder URL to use\n"
    "when validating the certificate.";

// Called by the library for each responder of an issuer; it goes to whatever tab is the current
// receiver, and does nothing when there is none.
int32_t AddResponderOfIssuer(const StellconCertRecord* issuer, const char16_t* url,
                             int32_t length) {
    if (RespondersTab* tab = Receiver::Current())
        tab->AddIssuerMapping(desktop::CertIdentifier::FromRecord(*issuer),
                              desktop::RecordText(url, length));
    return -1;
}

// Called per issuer; its identity fields are passed back as library text to enumerate that
// issuer's responders, each delivered to AddResponderOfIssuer.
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
    // A flat list, so each issuer is a top-level item whose index matches mappings.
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

    // Clicking an issuer shows its responders and resets the buttons that need a responder.
    connect(lvIssuerMappings, &QTreeWidget::itemClicked, this, &RespondersTab::IssuerClicked);
    // Also when the console sets the line itself, and again when the selected line is clicked.
    connect(lbResponders, &QListWidget::itemSelectionChanged, this,
            &RespondersTab::ResponderSelected);
    connect(lbResponders, &QListWidget::itemClicked, this, &RespondersTab::ResponderSelected);
    connect(lbResponders, &QListWidget::itemDoubleClicked, this,
            &RespondersTab::ResponderDoubleClicked);
    connect(btnMappingAdd, &QPushButton::clicked, this, &RespondersTab::AddClicked);
    connect(btnMappingEdit, &QPushButton::clicked, this, &RespondersTab::EditClicked);
    connect(btnMappingRemove, &QPushButton::clicked, this, &RespondersTab::RemoveClicked);
    connect(btnUp, &QPushButton::clicked, this, &RespondersTab::UpClicked);
    connect(btnDown, &QPushButton::clicked, this, &RespondersTab::DownClicked);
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

// Add stays enabled; the other buttons need a selection that no longer exists.
void RespondersTab::ClearIssuerMappings() {
    lvIssuerMappings->clear();
    mappings.clear();
    // Blocks ResponderSelected while the list empties; the blocker ends with this method.
    const QSignalBlocker quiet(lbResponders);
    lbResponders->clear();
    lbResponders->setToolTip(QString());
    for (QPushButton* button : {btnMappingEdit, btnMappingRemove, btnUp, btnDown})
        button->setEnabled(false);
}

void RespondersTab::ReloadIssuerMappings() {
    ClearIssuerMappings();
    // Must exist before EnumIssuerMappings runs, so Receiver::Current() finds this tab during the
    // callbacks.
    Receiver receiver(this);
    // What was enumerated before the failure stays shown; only a warning is added.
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
    // The first responder for an issuer adds both the mappings entry and the tree row, so they
    // keep the same index; later responders join that entry. Issuer A with r1, r2 then B with r3
    // gives mappings [A{r1, r2}, B{r3}] and rows A, B.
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
    // Marks the host changed for every responder added, those of a reload included.
    host_.MarkChanged();
}

void RespondersTab::DisplayResponders(const IRMapping& mapping) {
    const QSignalBlocker quiet(lbResponders);
    lbResponders->clear();
    lbResponders->setToolTip(QString());
    for (int16_t rank = 1; rank <= mapping.NumResponders(); ++rank)
        lbResponders->addItem(mapping.GetResponder(rank));
}

// Asked of the library on each call, not cached.
bool RespondersTab::TabEnabled() const {
    return Succeeded(STELLCON(IsTabEnabledA)(kTabName));
}

int RespondersTab::SelectedIssuer() const {
    const QList<QTreeWidgetItem*> selected = lvIssuerMappings->selectedItems();
    // -1 when no issuer is selected.
    return selected.isEmpty() ? -1 : lvIssuerMappings->indexOfTopLevelItem(selected.first());
}

int RespondersTab::SelectedResponder() const {
    const QList<QListWidgetItem*> selected = lbResponders->selectedItems();
    return selected.isEmpty() ? -1 : lbResponders->row(selected.first());
}

void RespondersTab::IssuerClicked() {
    for (QPushButton* button : {btnUp, btnDown, btnMappingEdit})
        button->setEnabled(false);
    const int issuer = SelectedIssuer();
    // With only an issuer selected, Remove takes the whole issuer, if the tab is not locked.
    btnMappingRemove->setEnabled(TabEnabled() && issuer >= 0);
    // Guards the tree and mappings getting out of step.
    if (issuer < 0 || issuer >= static_cast<int>(mappings.size()))
        return;
    lvIssuerMappings->setToolTip(mappings[issuer].issuer.displayName);
    DisplayResponders(mappings[issuer]);
}

void RespondersTab::ResponderSelected() {
    const int line = SelectedResponder();
    // A locked tab disables every mapping button, Add included.
    if (!TabEnabled()) {
        for (QPushButton* button :
             {btnMappingAdd, btnMappingRemove, btnMappingEdit, btnUp, btnDown})
            button->setEnabled(false);
    } else if (line >= 0) {
        const int count = lbResponders->count();
        // Up is off on the first line and Down on the last; Remove needs at least two responders,
        // since RemoveClicked does not remove an issuer's only responder.
        btnUp->setEnabled(line != 0);
        btnDown->setEnabled(line != count - 1);
        btnMappingAdd->setEnabled(true);
        btnMappingEdit->setEnabled(true);
        btnMappingRemove->setEnabled(count > 1);
    }
    if (line >= 0)
        lbResponders->setToolTip(lbResponders->item(line)->text() +
                                 QStringLiteral(" - Double click to test"));
}

void RespondersTab::ResponderDoubleClicked() {
    const int line = SelectedResponder();
    if (line < 0)
        return;
    // A return of 1 counts as success; any other value is reported as failure.
    if (STELLCON(TestResponder)(LibraryText(lbResponders->item(line)->text()).c_str()) == 1) {
        desktop::ShowMessageBox(
            QStringLiteral("Success"),
            QStringLiteral("This responder appears to be functioning correctly."),
            stelltext::kMbOk | desktop::kMbIconInformation, host_.Owner());
    } else {
        desktop::ShowMessageBox(QStringLiteral("Failure"),
                                QStringLiteral("Unable to contact responder."),
                                stelltext::kMbOk | desktop::kMbIconExclamation, host_.Owner());
    }
}

// Index is clamped to the rows now present: removing issuer 2 of 3 leaves two rows and reselects
// index 1. kLastLine picks the last responder; a line outside the list selects none.
void RespondersTab::Reselect(int index, int line) {
    const int count = lvIssuerMappings->topLevelItemCount();
    // No reselect when there are no rows or the tree and mappings disagree in length.
    if (count == 0 || static_cast<int>(mappings.size()) != count) {
        lvIssuerMappings->setFocus();
        return;
    }
    index = std::clamp(index, 0, count - 1);
    lvIssuerMappings->setCurrentItem(lvIssuerMappings->topLevelItem(index));
    DisplayResponders(mappings[index]);
    if (line == kLastLine)
        line = lbResponders->count() - 1;
    if (line >= 0 && line < lbResponders->count())
        lbResponders->setCurrentRow(line);
    lbResponders->setFocus();
}

void RespondersTab::WarnFailedOperation() {
    desktop::ShowMessageBox(QStringLiteral("Stellwick Warning"),
                            QStringLiteral("Warning! Errors occurred during requested operation."),
                            stelltext::kMbOk | desktop::kMbIconExclamation, host_.Owner());
}

void RespondersTab::AddClicked() {
    const int issuer = SelectedIssuer();
    const auto reload = [this] { ReloadIssuerMappings(); };
    // With an issuer and a responder selected, Add gives that issuer one more responder through
    // the single mapping step; otherwise the full wizard adds a new mapping.
    if (issuer >= 0 && SelectedResponder() >= 0 && issuer < static_cast<int>(mappings.size())) {
        frmResponderMapping step(reload, host_.Owner());
        step.InitWithCert(mappings[issuer].issuer);
        step.SetResponderRank(-1);
        step.btnPrevious->setVisible(false);
        step.exec();
        ReloadIssuerMappings();
        // The added responder is expected at the end of the issuer's list.
        Reselect(issuer, kLastLine);
        return;
    }
    frmIssuerMapping wizard(reload, host_.Owner());
    wizard.Run();
    ReloadIssuerMappings();
    const int count = lvIssuerMappings->topLevelItemCount();
    if (count == 0)
        return;
    // The new issuer is taken to be the last row after the reload.
    lvIssuerMappings->setCurrentItem(lvIssuerMappings->topLevelItem(count - 1));
    lvIssuerMappings->setFocus();
    DisplayResponders(mappings.back());
}

void RespondersTab::EditClicked() {
    const int issuer = SelectedIssuer();
    const int line = SelectedResponder();
    if (issuer < 0 || line < 0 || issuer >= static_cast<int>(mappings.size()))
        return;
    frmResponderMapping step([this] { ReloadIssuerMappings(); }, host_.Owner());
    step.InitWithCert(mappings[issuer].issuer);
    // The responder's rank is its line plus one.
    step.SetResponderRank(line + 1);
    step.txtResponderURL->setText(lbResponders->item(line)->text());
    step.btnPrevious->setVisible(false);
    step.exec();
    // Puts the same issuer and line back once the dialog closes.
    Reselect(issuer, line);
}

void RespondersTab::RemoveClicked() {
    const int issuer = SelectedIssuer();
    if (issuer < 0 || issuer >= static_cast<int>(mappings.size()))
        return;
    const desktop::CertIdentifier cert = mappings[issuer].issuer;
    const int line = SelectedResponder();
    std::optional<int32_t> result;
    // No responder selected removes the whole issuer; a selected one is removed only when the
    // issuer has others. With a single responder no call is made, result stays empty and nothing
    // is marked or warned.
    if (line < 0) {
        result = STELLCON(RemoveIssuerA)(
            LibraryText(cert.certStore).c_str(), LibraryText(cert.issuerName).c_str(),
            LibraryText(cert.subjectPublicKey).c_str(), LibraryText(cert.serialNumber).c_str(),
            LibraryText(cert.displayName).c_str());
    } else if (lbResponders->count() > 1) {
        result = STELLCON(RemoveIssuerResponderA)(
            LibraryText(cert.certStore).c_str(), LibraryText(cert.issuerName).c_str(),
            LibraryText(cert.subjectPublicKey).c_str(), LibraryText(cert.serialNumber).c_str(),
            LibraryText(cert.displayName).c_str(), line + 1,
            LibraryText(lbResponders->item(line)->text()).c_str());
    }
    if (result) {
        if (!Succeeded(*result))
            WarnFailedOperation();
        // Marked once the library was called, whether or not it succeeded.
        host_.MarkChanged();
    }
    ReloadIssuerMappings();
    // Reselect clamps the index, which covers removing the last issuer.
    Reselect(issuer, 0);
}

void RespondersTab::UpClicked() {
    Move(true);
}

void RespondersTab::DownClicked() {
    Move(false);
}

void RespondersTab::Move(bool up) {
    const int issuer = SelectedIssuer();
    const int line = SelectedResponder();
    if (issuer < 0 || line < 0 || issuer >= static_cast<int>(mappings.size()))
        return;
    const desktop::CertIdentifier cert = mappings[issuer].issuer;
    const auto move = up ? STELLCON(DecreaseResponderRankA) : STELLCON(IncreaseResponderRankA);
    if (!Succeeded(move(LibraryText(cert.certStore).c_str(), LibraryText(cert.issuerName).c_str(),
                        LibraryText(cert.subjectPublicKey).c_str(),
                        LibraryText(cert.serialNumber).c_str(),
                        LibraryText(cert.displayName).c_str(), line + 1,
                        LibraryText(lbResponders->item(line)->text()).c_str())))
        WarnFailedOperation();
    ReloadIssuerMappings();
    Reselect(issuer, up ? line - 1 : line + 1);
}

void RespondersTab::ClearSettings() {
    cbDefaultResponder->setChecked(false);
    txtDefaultResponder->clear();
    // The URL field and Test button start disabled on a cleared page.
    txtDefaultResponder->setEnabled(false);
    btnResponderTest->setEnabled(false);
    cbAIAChecking->setChecked(false);
    ClearIssuerMappings();
}

void RespondersTab::LoadSettings() {
    ShowFlag(cbDefaultResponder, STELLCON(GetDefaultResponderEnabled)());
    txtDefaultResponder->setText(ReadText(STELLCON(GetDefaultResponderURL)));
    // The field follows the stored flag; Test also needs a URL to be present.
    txtDefaultResponder->setEnabled(STELLCON(GetDefaultResponderEnabled)() != 0);
    btnResponderTest->setEnabled(cbDefaultResponder->isChecked() &&
                                 !txtDefaultResponder->text().isEmpty());
    ShowFlag(cbAIAChecking, STELLCON(GetAIAChecking)());
    ReloadIssuerMappings();
}

bool RespondersTab::CheckSettings() {
    // Passes when the fallback is off or its URL has text after trimming; a URL of spaces only
    // fails.
    if (!cbDefaultResponder->isChecked() || !txtDefaultResponder->text().trimmed().isEmpty())
        return true;
    // The tab and field are brought forward before the message, so the user sees what to fix.
    host_.ShowTab(kTabResponders);
    txtDefaultResponder->setFocus();
    desktop::ShowMessageBox(
        QStringLiteral("Stellwick Warning"),
        QStringLiteral("If a Fallback Responder is enabled, the Fallback Responder URL must not "
                       "be empty. \r\nPlease fix this problem before applying changes."),
        stelltext::kMbOk | desktop::kMbIconExclamation, host_.Owner());
    return false;
}

void RespondersTab::SaveSettings() {
    // The URL is stored trimmed even when the fallback is off; mappings are not written here
    // because every mapping change was already made in the library.
    STELLCON(SetDefaultResponderURLA)
    (LibraryText(txtDefaultResponder->text().trimmed()).c_str());
    STELLCON(SetDefaultResponderEnabled)(FlagOf(cbDefaultResponder));
    STELLCON(SetAIAChecking)(FlagOf(cbAIAChecking));
}

}  // namespace console
