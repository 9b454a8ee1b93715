/*
 * Runs the two-step issuer-to-responder mapping dialog. frmIssuerMapping chooses an issuer
 * certificate, either from a file or from the system stores, and Run loops on it: each Next opens
 * a new frmResponderMapping for that choice. Previous in the second step sets went_back_ and
 * rejects, which sends the loop back to the first step. Save or Cancel in the second step ends
 * Run. A successful Save hands the issuer, URL and rank_ to the library, calls the reload
 * callback, and accepts.
 */
#include "console/mapping_wizard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/cert_sources.h"
#include "console/library_calls.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/message_boxes.h"
#include "desktop/trust_cert_dialog.h"
#include "messages/message_box.h"

namespace console {
namespace {

// Both steps use this one caption.
constexpr char kCaption[] = "Assign Issuer-Responder Mapping";
// What frmIssuerMapping's loop returns for "Next ->".
constexpr int kNextStep = 2;

// Sizes in twips (15 a pixel).
constexpr int kStepButtonWidth = 1215 / 15;
// For example, 3735 / 15 gives 249 pixels and 6255 / 15 gives 417; the integer division drops any
// remainder.
constexpr int kIssuerBoxWidth = 3735 / 15;
constexpr int kUrlBoxWidth = 4785 / 15;
constexpr int kIssuerLabelWidth = 6255 / 15;

// Puts the buttons to the right of a stretch, each at least 81 pixels wide.
QHBoxLayout* StepButtons(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        button->setMinimumWidth(kStepButtonWidth);
        // Turning auto-default off means Enter in the URL field does not press Previous or Save.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    return row;
}

}  // namespace

frmResponderMapping::frmResponderMapping(ReloadMappings reload, QWidget* parent)
    : QDialog(parent), reload_(std::move(reload)) {
    setObjectName(QStringLiteral("frmResponderMapping"));
    setWindowTitle(QString::fromLatin1(kCaption));
    // This text stays when Run opens the step with neither a file nor a certificate chosen.
    lbIssuerName = Named<QLabel>("lbIssuerName", QStringLiteral("Error Retrieving Issuer Name"));
    QFont bold(QStringLiteral("Arial"));
    bold.setPointSizeF(8.25);
    bold.setBold(true);
    lbIssuerName->setFont(bold);
    // Plain text, so that an issuer name containing markup is shown as it is written.
    lbIssuerName->setTextFormat(Qt::PlainText);
    lbIssuerName->setWordWrap(true);
    lbIssuerName->setMinimumWidth(kIssuerLabelWidth);
    txtResponderURL = Named<QLineEdit>("txtResponderURL");
    txtResponderURL->setMinimumWidth(kUrlBoxWidth);
    btnTest = Named<QPushButton>("btnTest", QStringLiteral("Test This Responder"));
    btnPrevious = Named<QPushButton>("btnPrevious", QStringLiteral("<- Previous"));
    btnSave = Named<QPushButton>("btnSave", QStringLiteral("Save"));
    btnCancel = Named<QPushButton>("btnCancel", QStringLiteral("Cancel"));
    btnTest->setAutoDefault(false);
    btnTest->setEnabled(false);
    // Test and Save wait for a URL; see UrlChanged.
    btnSave->setEnabled(false);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Issuer:")), 0, 0);
    fields->addWidget(lbIssuerName, 0, 1, 1, 2);
    fields->addWidget(new QLabel(QStringLiteral("Responder:")), 1, 0);
    fields->addWidget(txtResponderURL, 1, 1);
    fields->addWidget(btnTest, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addSpacing(24);
    layout->addLayout(StepButtons({btnPrevious, btnSave, btnCancel}));
    // The URL field first, so that it has the focus when the step opens.
    setTabOrder(txtResponderURL, btnTest);
    setTabOrder(btnTest, btnSave);
    setTabOrder(btnSave, btnCancel);
    setTabOrder(btnCancel, btnPrevious);
    txtResponderURL->setFocus();

    connect(txtResponderURL, &QLineEdit::textChanged, this, &frmResponderMapping::UrlChanged);
    connect(btnTest, &QPushButton::clicked, this, &frmResponderMapping::TestClicked);
    connect(btnSave, &QPushButton::clicked, this, &frmResponderMapping::SaveClicked);
    // QDialog's Escape presses reject(), as Cancel does.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A flag tells Run that this rejection means Previous; Cancel and Escape reject without it,
    // which ends Run.
    connect(btnPrevious, &QPushButton::clicked, this, [this] {
        went_back_ = true;
        reject();
    });
}

// Clearing the file means that SaveClicked uses the certificate.
void frmResponderMapping::InitWithCert(const desktop::CertIdentifier& cert) {
    issuer_cert_ = cert;
    issuer_file_.clear();
    lbIssuerName->setText(cert.displayName);
    lbIssuerName->setToolTip(cert.displayName);
}

// Resetting the certificate is what makes SaveClicked take the file path instead.
void frmResponderMapping::InitWithFile(const QString& file) {
    issuer_cert_.reset();
    issuer_file_ = file;
    lbIssuerName->setText(file);
    lbIssuerName->setToolTip(file);
}

void frmResponderMapping::UrlChanged() {
    // The text is tested untrimmed, so a URL of spaces alone enables both buttons, while Save
    // trims it to empty.
    const bool any = !txtResponderURL->text().isEmpty();
    btnTest->setEnabled(any);
    btnSave->setEnabled(any);
}

void frmResponderMapping::TestClicked() {
    // Success here means an answer of exactly 1; any other value is reported as a failure.
    if (STELLCON(TestResponder)(LibraryText(txtResponderURL->text()).c_str()) == 1) {
        desktop::ShowMessageBox(
            QStringLiteral("Success"),
            QStringLiteral("This responder appears to be functioning correctly."), stelltext::kMbOk,
            this);
    } else {
        desktop::ShowMessageBox(QStringLiteral("Failure"),
                                QStringLiteral("Unable to contact responder."), stelltext::kMbOk,
                                this);
    }
}

// The library refuses an empty URL and any scheme but http and https: the step then says so and
// stays open, so that the user can mend the URL.
void frmResponderMapping::SaveClicked() {
    // The URL is trimmed before it is sent, and the same value goes to both library calls.
    const std::string url = LibraryText(txtResponderURL->text().trimmed());
    int32_t saved = 0;
    // A chosen certificate takes precedence; otherwise the file path is sent, and it may be empty.
    if (issuer_cert_) {
        const desktop::CertIdentifier& cert = *issuer_cert_;
        saved = STELLCON(SetIssuerResponderFromCertA)(
            LibraryText(cert.certStore).c_str(), LibraryText(cert.issuerName).c_str(),
            LibraryText(cert.subjectPublicKey).c_str(), LibraryText(cert.serialNumber).c_str(),
            LibraryText(cert.displayName).c_str(), url.c_str(), rank_);
    } else {
        saved = STELLCON(SetIssuerResponderFromFileA)(LibraryText(issuer_file_).c_str(),
                                                      url.c_str(), rank_);
    }
    if (!Succeeded(saved)) {
        desktop::ShowMessageBox(
            QStringLiteral("Stellwick Warning"),
            QStringLiteral("Warning! Errors occurred during requested operation."),
            stelltext::kMbOk | desktop::kMbIconExclamation, this);
        // The step stays open and nothing is reloaded, so the user can change the URL and save
        // again.
        txtResponderURL->setFocus();
        return;
    }
    // The reload runs only after a successful save, and before the dialog closes.
    if (reload_)
        reload_();
    accept();
}

frmIssuerMapping::frmIssuerMapping(ReloadMappings reload, QWidget* parent)
    : QDialog(parent), reload_(std::move(reload)) {
    setObjectName(QStringLiteral("frmIssuerMapping"));
    setWindowTitle(QString::fromLatin1(kCaption));
    auto* label = new QLabel(QStringLiteral("Select Certificate:"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    txtIssuerName = Named<QLineEdit>("txtIssuerName");
    // The box only shows the choice, and only the browse buttons can change it.
    txtIssuerName->setEnabled(false);
    txtIssuerName->setMinimumWidth(kIssuerBoxWidth);
    btnLoadCertFromFile =
        Named<QPushButton>("btnLoadCertFromFile", QStringLiteral("Browse File System..."));
    btnLoadCertFromStore =
        Named<QPushButton>("btnLoadCertFromStore", QStringLiteral("Browse Certificate Store..."));
    btnNext = Named<QPushButton>("btnNext", QStringLiteral("Next ->"));
    btnCancel = Named<QPushButton>("btnCancel", QStringLiteral("Cancel"));
    btnNext->setEnabled(false);

    auto* choice = new QHBoxLayout;
    choice->addSpacing(16);
    choice->addWidget(txtIssuerName, 1);
    choice->addWidget(btnLoadCertFromFile);
    choice->addWidget(btnLoadCertFromStore);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(choice);
    layout->addSpacing(48);
    layout->addLayout(StepButtons({btnNext, btnCancel}));
    setTabOrder(btnLoadCertFromFile, btnLoadCertFromStore);
    setTabOrder(btnLoadCertFromStore, btnNext);
    setTabOrder(btnNext, btnCancel);
    btnLoadCertFromFile->setFocus();

    connect(btnLoadCertFromFile, &QPushButton::clicked, this, &frmIssuerMapping::BrowseFiles);
    connect(btnLoadCertFromStore, &QPushButton::clicked, this, &frmIssuerMapping::BrowseStores);
    // A custom result code lets Run tell Next apart from Cancel or Escape, which both give
    // Rejected.
    connect(btnNext, &QPushButton::clicked, this, [this] { done(kNextStep); });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        // Cancel forgets the choice, so a later Run starts with nothing selected. Escape rejects
        // without clearing it.
        SelectedCert.reset();
        SelectedCertFile.clear();
        reject();
    });
}

void frmIssuerMapping::Run() {
    // Each pass builds a fresh second step, so a URL typed before going back is not kept.
    while (exec() == kNextStep) {
        frmResponderMapping step(reload_, this);
        if (CertIsFile)
            step.InitWithFile(SelectedCertFile);
        else if (SelectedCert)
            step.InitWithCert(*SelectedCert);
        // Previous is shown on every pass that Run opens.
        step.btnPrevious->setVisible(true);
        step.exec();
        // Saved or cancelled ends the wizard; only Previous returns to the first step with its
        // choice intact.
        if (!step.WentBack())
            return;
    }
}

// The browse buttons stay disabled while a chooser is open.
void frmIssuerMapping::SetBrowsing(bool browsing) {
    btnLoadCertFromFile->setEnabled(!browsing);
    btnLoadCertFromStore->setEnabled(!browsing);
}

void frmIssuerMapping::BrowseFiles() {
    SetBrowsing(true);
    // Cancelling the file chooser keeps the earlier choice and the state of Next.
    if (const auto file = desktop::ChooseCertificateFile(this)) {
        txtIssuerName->setText(*file);
        SelectedCertFile = *file;
        SelectedCert.reset();
        CertIsFile = true;
        btnNext->setEnabled(true);
    }
    SetBrowsing(false);
}

void frmIssuerMapping::BrowseStores() {
    SetBrowsing(true);
    // Unlike the file chooser, cancelling this one clears the earlier choice of either kind and
    // disables Next.
    SelectedCert = desktop::ChooseStoreCertificate(SystemStores(), this);
    SelectedCertFile.clear();
    CertIsFile = false;
    if (SelectedCert)
        txtIssuerName->setText(SelectedCert->displayName);
    btnNext->setEnabled(SelectedCert.has_value());
    SetBrowsing(false);
}

}  // namespace console
