/*
 * Validates CRL URLs and builds the dialog that edits one CRL entry. The caller sets url and
 * Period, each showing puts them in the fields, and OK stores the chosen period and the validated
 * URL. The dialog closes on OK only when the URL is valid, and every cancel path sets WasCancel.
 */
#include "console/crl_update_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/crl_update_periods.h"
#include "console/number_checks.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

constexpr int kUrlFieldWidth = 360;

}  // namespace

// An empty prefix matches even an empty text; an empty text matches no nonempty prefix.
bool StartsWithPrefix(const QString& text, const QString& prefix) {
    if (prefix.isEmpty())
        return true;
    if (text.isEmpty())
        return false;
    const QString trimmed = text.trimmed();
    // The prefix alone names nothing.
    if (trimmed.size() <= prefix.size())
        return false;
    return trimmed.startsWith(prefix, Qt::CaseInsensitive);
}

QString ValidatedCrlUrl(const QString& typed) {
    QString url = typed.trimmed();
    if (StartsWithPrefix(url, QStringLiteral("http://")) ||
        StartsWithPrefix(url, QStringLiteral("ldap://")))
        return url;
    return QString();
}

CrlUpdateDialog::CrlUpdateDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmCRLUpdate"));
    setWindowTitle(QStringLiteral("Select CRL for Caching"));
    Label1 = Named<QLabel>("Label1", QStringLiteral("URL:"));
    txtURL = Named<QLineEdit>("txtURL");
    txtURL->setMinimumWidth(kUrlFieldWidth);
    Label2 = Named<QLabel>("Label2", QStringLiteral("Update Period:"));
    cmbUpdatePeriod = Named<QComboBox>("cmbUpdatePeriod");
    // Entries are added in period order, so a combo index is the period index that IndexToTime and
    // TimeToIndex use.
    for (int index = 0; index < kPeriodCount; ++index)
        cmbUpdatePeriod->addItem(PeriodText(index));
    btnCRLUpdateOK = Named<QPushButton>("btnCRLUpdateOK", QStringLiteral("OK"));
    btnCRLUpdateOK->setDefault(true);
    btnCRLUpdateCancel = Named<QPushButton>("btnCRLUpdateCancel", QStringLiteral("Cancel"));

    auto* fields = new QGridLayout;
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(txtURL, 0, 1);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(cmbUpdatePeriod, 1, 1, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCRLUpdateOK);
    buttons->addWidget(btnCRLUpdateCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    connect(btnCRLUpdateOK, &QPushButton::clicked, this, &CrlUpdateDialog::Confirm);
    connect(btnCRLUpdateCancel, &QPushButton::clicked, this, &CrlUpdateDialog::reject);
}

void CrlUpdateDialog::SetURL(const QString& shown) {
    // url is kept as well as shown, because showEvent writes url back into the field on every
    // showing.
    url = shown;
    txtURL->setText(shown);
}

void CrlUpdateDialog::SetUpdatePeriod(const QString& text) {
    for (int index = 0; index < kPeriodCount; ++index) {
        if (PeriodText(index) == text) {
            Period = IndexToTime(index);
            cmbUpdatePeriod->setCurrentIndex(index);
            return;
        }
    }
}

QString CrlUpdateDialog::ValidatedURL() const {
    return ValidatedCrlUrl(txtURL->text());
}

void CrlUpdateDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    txtURL->setText(url);
    txtURL->setFocus();
    // Puts the cursor after the text without selecting it.
    txtURL->end(false);
    // A Period matching no entry is shown as the fallback entry.
    cmbUpdatePeriod->setCurrentIndex(TimeToIndex(Period));
}

void CrlUpdateDialog::Confirm() {
    // Period and url are stored before the check; a refused URL leaves the dialog open with url
    // emptied and the typed text still in the field.
    Period = IndexToTime(cmbUpdatePeriod->currentIndex());
    url = ValidatedURL();
    if (url.isEmpty()) {
        desktop::ShowMessageBox(QString::fromLatin1(kInvalidEntryCaption),
                                QStringLiteral("URL entered does not appear to be a valid URL"),
                                stelltext::kMbOk, this);
        return;
    }
    WasCancel = false;
    accept();
}

void CrlUpdateDialog::reject() {
    // WasCancel is set before the base class closes the dialog, so it is already true when exec
    // returns.
    WasCancel = true;
    QDialog::reject();
}

}  // namespace console
