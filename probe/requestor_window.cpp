/*
 * Builds and runs the tool's window: a list of chosen certificates, a set of options and a
 * response box, laid out in twips and converted to pixels. Start asks the support library whether
 * the tool may run and whether the system-user option is offered, and shrinks the layout without
 * that option. Add and Select ask the chooser for a certificate, and each list item keeps either a
 * file path or a store certificate's texts in item data roles. Send turns every item into a
 * certificate name and queues them in list order. It then runs the check and shows the answer in
 * the response box or, on failure, in a message box.
 */
#include "probe/requestor_window.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "desktop/message_boxes.h"
#include "messages/message_box.h"
#include "probe/library_calls.h"

namespace probe {
namespace {

// All sizes and positions below are in twips; Px converts each one where it is used.
constexpr int kWindowWidth = 5310;
constexpr int kWindowHeight = 7875;
constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 375;
// How far everything below the system-user option moves up when the option is not offered.
constexpr int kImitateUserRow = 360;

constexpr int Px(int twips) {
    return TwipsToPixels(twips);
}

// Item data: the key, whether it came from a store, and the store certificate's texts.
constexpr int kKeyRole = Qt::UserRole;
// kHasTagRole is false for a file item and true once SetTag stores a store certificate's texts;
// Spec reads it to choose the name form.
constexpr int kHasTagRole = Qt::UserRole + 1;
constexpr int kStoreRole = Qt::UserRole + 2;
constexpr int kNameRole = Qt::UserRole + 3;
constexpr int kKeyBitsRole = Qt::UserRole + 4;
constexpr int kIssuerRole = Qt::UserRole + 5;
constexpr int kSerialRole = Qt::UserRole + 6;

constexpr char kDuplicateText[] = "That certificate is already present.";
constexpr char kErrorCaption[] = "Error Validating Certificate";

template <class Widget>
Widget* Named(QWidget* parent, const char* name, const QString& text = {}) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    // Only widgets with a setText taking a QString get the text, and an empty text leaves the
    // widget untouched; a group box takes its caption through BoldFrame instead.
    if constexpr (requires { widget->setText(text); }) {
        if (!text.isEmpty())
            widget->setText(text);
    }
    return widget;
}

void Place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

void MoveUp(QWidget* widget, int twips) {
    // Moves only the top edge; the size and left edge are kept.
    widget->move(widget->x(), widget->y() - Px(twips));
}

QGroupBox* BoldFrame(QWidget* parent, const char* name, const char* caption) {
    auto* frame = Named<QGroupBox>(parent, name);
    frame->setTitle(QString::fromLatin1(caption));
    QFont bold = frame->font();
    bold.setBold(true);
    frame->setFont(bold);
    return frame;
}

// Children of a bold frame keep a regular weight.
void PlainFont(QWidget* widget) {
    QFont regular = widget->font();
    regular.setBold(false);
    widget->setFont(regular);
}

desktop::CertIdentifier Tag(const QTreeWidgetItem& item) {
    desktop::CertIdentifier cert;
    // Reads back exactly the roles SetTag writes; for an item without a tag, every text comes back
    // empty.
    cert.certStore = item.data(0, kStoreRole).toString();
    cert.displayName = item.data(0, kNameRole).toString();
    cert.subjectPublicKey = item.data(0, kKeyBitsRole).toString();
    cert.issuerName = item.data(0, kIssuerRole).toString();
    cert.serialNumber = item.data(0, kSerialRole).toString();
    return cert;
}

void SetTag(QTreeWidgetItem& item, const desktop::CertIdentifier& cert) {
    // The tag flag is set together with the texts, so Spec never builds a certid name from an item
    // without them.
    item.setData(0, kHasTagRole, true);
    item.setData(0, kStoreRole, cert.certStore);
    item.setData(0, kNameRole, cert.displayName);
    item.setData(0, kKeyBitsRole, cert.subjectPublicKey);
    item.setData(0, kIssuerRole, cert.issuerName);
    item.setData(0, kSerialRole, cert.serialNumber);
}

}  // namespace

frmRequestor::frmRequestor(QString command_line, Chooser chooser, QWidget* parent)
    : QDialog(parent), command_line_(std::move(command_line)), chooser_(std::move(chooser)) {
    setObjectName(QStringLiteral("frmRequestor"));
    setWindowTitle(QStringLiteral("Validation Test Tool"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(Px(kWindowWidth), Px(kWindowHeight));

    Label1 = Named<QLabel>(this, "Label1",
                           QStringLiteral("Use this tool to send a validation request via CAPI."));
    Place(Label1, 120, 120, 4575, 255);

    Frame1 = BoldFrame(this, "Frame1", "Certificates");
    Place(Frame1, 120, 480, 5055, 2295);
    lbCerts = Named<QTreeWidget>(Frame1, "lbCerts");
    Place(lbCerts, 240, 240, 4575, 1455);
    lbCerts->setRootIsDecorated(false);
    lbCerts->setColumnCount(0);
    cmdUp = Named<QPushButton>(Frame1, "cmdUp", QStringLiteral("Up"));
    cmdDown = Named<QPushButton>(Frame1, "cmdDown", QStringLiteral("Down"));
    cmdRemove = Named<QPushButton>(Frame1, "cmdRemove", QStringLiteral("Remove"));
    cmdAdd = Named<QPushButton>(Frame1, "cmdAdd", QStringLiteral("Add"));
    int left = 240;
    // Each button starts 1160 twips after the last, at 240, 1400, 2560 and 3720, so the last one
    // ends at 4815, the list's right edge.
    for (QPushButton* button : {cmdUp, cmdDown, cmdRemove, cmdAdd}) {
        Place(button, left, 1800, kButtonWidth, kButtonHeight);
        left += kButtonWidth + 65;
    }

    frameOptions = BoldFrame(this, "frameOptions", "Options");
    Place(frameOptions, 120, 2880, 5055, 2400);
    cbIssuanceOrder = Named<QCheckBox>(
        frameOptions, "cbIssuanceOrder",
        QStringLiteral("Certificates listed in issuance order (end entity at top)"));
    Place(cbIssuanceOrder, 240, 360, 4695, 255);
    cbImitateUser =
        Named<QCheckBox>(frameOptions, "cbImitateUser", QStringLiteral("Use DravE Settings"));
    Place(cbImitateUser, 240, 720, 4695, 255);
    // Checked by default, but Send reads it only while it is shown.
    cbImitateUser->setChecked(true);
    cbSpecifyIssuer =
        Named<QCheckBox>(frameOptions, "cbSpecifyIssuer", QStringLiteral("Use specified issuer:"));
    Place(cbSpecifyIssuer, 240, 1080, 4695, 255);
    txtIssuer = Named<QLineEdit>(frameOptions, "txtIssuer");
    Place(txtIssuer, 600, 1380, 4095, 285);
    // The issuer box is never typed into; only SelectIssuer fills it.
    txtIssuer->setReadOnly(true);
    txtIssuer->setEnabled(false);
    cmdSelectIssuer =
        Named<QPushButton>(frameOptions, "cmdSelectIssuer", QStringLiteral("Select..."));
    Place(cmdSelectIssuer, 3480, 1800, 1215, kButtonHeight);

    frameResponse = BoldFrame(this, "frameResponse", "CAPI Response");
    Place(frameResponse, 120, 5400, 5055, 1815);
    txtResponse = Named<QPlainTextEdit>(frameResponse, "txtResponse");
    Place(txtResponse, 120, 240, 4815, 1455);
    txtResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtResponse->setFrameShape(QFrame::NoFrame);
    QPalette response = txtResponse->palette();
    response.setColor(QPalette::Base, palette().color(QPalette::Inactive, QPalette::Window));
    txtResponse->setPalette(response);

    btnSend = Named<QPushButton>(this, "btnSend", QStringLiteral("Send Request"));
    Place(btnSend, 3960, 7410, 1215, kButtonHeight);
    btnCancel = Named<QPushButton>(this, "btnCancel", QStringLiteral("Cancel"));
    Place(btnCancel, 2625, 7395, 1215, kButtonHeight);

    for (QWidget* child : std::initializer_list<QWidget*>{
             lbCerts, cmdUp, cmdDown, cmdRemove, cmdAdd, cbIssuanceOrder, cbImitateUser,
             cbSpecifyIssuer, txtIssuer, cmdSelectIssuer, txtResponse})
        PlainFont(child);

    connect(cmdAdd, &QPushButton::clicked, this, &frmRequestor::cmdAdd_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &frmRequestor::cmdRemove_Click);
    connect(cmdUp, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(cmdDown, &QPushButton::clicked, this, [this] { Move(1); });
    connect(lbCerts, &QTreeWidget::itemSelectionChanged, this, &frmRequestor::UpdateListButtons);
    connect(cbIssuanceOrder, &QCheckBox::clicked, this, &frmRequestor::ClearResponse);
    connect(cbSpecifyIssuer, &QCheckBox::clicked, this, &frmRequestor::cbSpecifyIssuer_Click);
    connect(cmdSelectIssuer, &QPushButton::clicked, this, [this] { SelectIssuer(); });
    connect(btnSend, &QPushButton::clicked, this, &frmRequestor::btnSend_Click);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // With the list empty, Remove, Up, Down and Send all start disabled.
    UpdateListButtons();
    UpdateIssuerControls();
    UpdateSendButton();
}

bool frmRequestor::Start() {
    const std::string command_line = command_line_.toStdString();
    // Only exactly 1 starts the tool; no low-16-bit reading is applied here. Otherwise the window
    // is never shown.
    if (STELLPROBE(RunRequestor)(command_line.c_str()) != 1)
        return false;
    lbCerts->setHeaderLabels({QStringLiteral("CertificateName")});
    lbCerts->headerItem()->setData(0, kKeyRole, QStringLiteral("CertificateName"));
    lbCerts->header()->setStretchLastSection(false);
    // The single column takes 90% of the list's width, so a 300-pixel list gets a 270-pixel
    // column.
    lbCerts->setColumnWidth(0, static_cast<int>(std::lround(lbCerts->width() * 0.9)));
    if (!Succeeded(STELLPROBE(IsOnlyServer)())) {
        cbImitateUser->hide();
        // The shift equals the gap between the option rows, 720 less 360 twips. Widgets inside and
        // outside the options frame move alike, and the frame and window shrink by the same
        // amount.
        for (QWidget* below : std::initializer_list<QWidget*>{
                 cbSpecifyIssuer, txtIssuer, cmdSelectIssuer, frameResponse, btnCancel, btnSend})
            MoveUp(below, kImitateUserRow);
        frameOptions->resize(frameOptions->width(), frameOptions->height() - Px(kImitateUserRow));
        setFixedSize(width(), height() - Px(kImitateUserRow));
    }
    return true;
}

void frmRequestor::cmdAdd_Click() {
    if (const auto chosen = chooser_(this, QStringLiteral("Select Certificate")))
        AddChosen(*chosen);
}

void frmRequestor::AddChosen(const ChosenCert& chosen) {
    // Store certificates are keyed by issuer, serial and public key run together, and files by
    // their path; a matching key refuses the addition.
    const QString key = chosen.isFile ? chosen.file
                                      : chosen.cert.issuerName + chosen.cert.serialNumber +
                                            chosen.cert.subjectPublicKey;
    for (int i = 0; i < lbCerts->topLevelItemCount(); ++i) {
        if (lbCerts->topLevelItem(i)->data(0, kKeyRole).toString() == key) {
            desktop::ShowMessageBox(QString::fromLatin1(kProgramTitle),
                                    QString::fromLatin1(kDuplicateText), stelltext::kMbOk, this);
            return;
        }
    }
    auto* item = new QTreeWidgetItem(lbCerts);
    // A file item's text is its path, and Spec later builds the file name from that text, so the
    // text must stay the path.
    item->setText(0, chosen.isFile ? chosen.file : chosen.cert.displayName);
    item->setData(0, kKeyRole, key);
    item->setData(0, kHasTagRole, false);
    if (!chosen.isFile)
        SetTag(*item, chosen.cert);
    ClearResponse();
    UpdateListButtons();
    UpdateSendButton();
}

void frmRequestor::cmdRemove_Click() {
    QTreeWidgetItem* selected = lbCerts->currentItem();
    // The current item counts only while it is also selected.
    if (selected == nullptr || !selected->isSelected())
        return;
    delete selected;
    // Nothing is selected after a removal, so a second click cannot remove another item.
    lbCerts->setCurrentItem(nullptr);
    lbCerts->clearSelection();
    ClearResponse();
    UpdateListButtons();
    UpdateSendButton();
}

void frmRequestor::Move(int offset) {
    QTreeWidgetItem* selected = lbCerts->currentItem();
    if (selected == nullptr || !selected->isSelected())
        return;
    const int at = lbCerts->indexOfTopLevelItem(selected);
    const int to = at + offset;
    // Moving the first item up or the last one down does nothing.
    if (to < 0 || to >= lbCerts->topLevelItemCount())
        return;
    QTreeWidgetItem* moved = lbCerts->takeTopLevelItem(at);
    lbCerts->insertTopLevelItem(to, moved);
    // The moved item is made current and selected again, so Up and Down keep acting on it.
    lbCerts->setCurrentItem(moved);
    moved->setSelected(true);
    UpdateListButtons();
}

void frmRequestor::UpdateListButtons() {
    QTreeWidgetItem* selected = lbCerts->currentItem();
    const bool any = selected != nullptr && selected->isSelected();
    cmdRemove->setEnabled(any);
    const int at = any ? lbCerts->indexOfTopLevelItem(selected) : -1;
    cmdUp->setEnabled(any && at > 0);
    // With three items and the last one selected (index 2), Up is on and Down is off; with none
    // selected, both are off.
    cmdDown->setEnabled(any && at < lbCerts->topLevelItemCount() - 1);
}

void frmRequestor::UpdateSendButton() {
    btnSend->setEnabled(lbCerts->topLevelItemCount() > 0);
}

void frmRequestor::ClearResponse() {
    txtResponse->clear();
}

bool frmRequestor::SelectIssuer() {
    const auto chosen = chooser_(this, QStringLiteral("Select Issuer Certificate"));
    // A cancelled choice keeps the previous issuer and returns false, which cbSpecifyIssuer_Click
    // uses to uncheck the option.
    if (!chosen)
        return false;
    issuerIsFile = chosen->isFile;
    issuerCert = chosen->cert;
    issuerFile = chosen->file;
    txtIssuer->setText(issuerIsFile ? issuerFile : issuerCert.displayName);
    ClearResponse();
    return true;
}

void frmRequestor::cbSpecifyIssuer_Click() {
    // Only checking the option with no issuer chosen yet opens the chooser; cancelling it unchecks
    // the option. Unchecking keeps the chosen issuer, so checking again reuses it.
    if (txtIssuer->text().isEmpty() && cbSpecifyIssuer->isChecked() && !SelectIssuer())
        cbSpecifyIssuer->setChecked(false);
    UpdateIssuerControls();
}

void frmRequestor::UpdateIssuerControls() {
    const bool on = cbSpecifyIssuer->isChecked();
    cmdSelectIssuer->setEnabled(on);
    QPalette colours = txtIssuer->palette();
    // Only the background and the Select button follow the option; the text box itself stays
    // disabled.
    const QColor background = on ? palette().color(QPalette::Active, QPalette::Base)
                                 : palette().color(QPalette::Inactive, QPalette::Button);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Base, background);
    txtIssuer->setPalette(colours);
}

QString frmRequestor::CertIdSpec(const desktop::CertIdentifier& cert) {
    // The fields go in the order ParseCertSpec reads them: public key, serial, then issuer.
    return QStringLiteral("certid:") + cert.subjectPublicKey + u':' + cert.serialNumber + u':' +
           cert.issuerName;
}

QString frmRequestor::Spec(const QTreeWidgetItem& item) {
    if (!item.data(0, kHasTagRole).toBool())
        return QStringLiteral("file:") + item.text(0);
    return CertIdSpec(Tag(item));
}

void frmRequestor::btnSend_Click() {
    if (lbCerts->topLevelItemCount() == 0)
        return;
    std::string answer(STELLPROBE_ANSWER_SIZE, '\0');
    // Every item is queued in list order, which is the order the check takes. ValidateCertsA
    // empties the queue before anything else, even when it refuses, so each send starts afresh.
    for (int i = 0; i < lbCerts->topLevelItemCount(); ++i)
        STELLPROBE(AddCertToValidate)(Spec(*lbCerts->topLevelItem(i)).toStdString().c_str());
    std::optional<std::string> issuer;
    if (cbSpecifyIssuer->isChecked())
        issuer =
            (issuerIsFile ? QStringLiteral("file:") + txtIssuer->text() : CertIdSpec(issuerCert))
                .toStdString();
    const bool system_user = !cbImitateUser->isHidden() && cbImitateUser->isChecked();
    const int32_t result = STELLPROBE(ValidateCertsA)(
        issuer ? issuer->c_str() : nullptr, cbIssuanceOrder->isChecked() ? -1 : 0, 0, answer.data(),
        system_user ? "SYSTEM" : nullptr);
    // The library NUL-terminates the answer within the buffer, so the conversion reads up to that
    // point.
    const QString text = QString::fromUtf8(answer.c_str());
    // On failure the answer goes to a message box, and the previous response stays in place.
    if (!Succeeded(result)) {
        desktop::ShowMessageBox(QString::fromLatin1(kErrorCaption), text,
                                stelltext::kMbOk | desktop::kMbIconExclamation, this);
        return;
    }
    // The box breaks its lines at line feeds, as the library writes them.
    txtResponse->clear();
    txtResponse->setPlainText(text);
}

}  // namespace probe
