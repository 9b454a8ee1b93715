/*
 * Builds the installer options dialog and turns its choices into public fields. The dialog makes
 * either a customization of an existing package or a settings installer. A customization needs the
 * original package and shows the feature, tab and advanced frames. A settings installer shows only
 * the scope frame, and only for the desktop edition. UpdateOptionStates runs again whenever the
 * type, the console box or the source changes, keeping frames, boxes and OK in step. Confirm asks
 * for the output file and confirms an overwrite before it copies any box into the fields.
 */
#include "console/export_options_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/main_window.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/file_dialog.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

constexpr char kPackageFilter[] = "Debian Packages (*.deb)";
constexpr char kAllFilesFilter[] = "All Files (*.*)";

// Builds the filter string as description and pattern pairs, each part ended by a NUL and the
// whole ended by one more NUL; the package pair comes first, then all files.
QString Filter(const char* description, const char* pattern) {
    const QChar nul(u'\0');
    return QString::fromLatin1(description) + nul + QString::fromLatin1(pattern) + nul +
           QString::fromLatin1(kAllFilesFilter) + nul + QStringLiteral("*.*") + nul + nul;
}

// Every feature, tab and advanced box starts ticked.
QCheckBox* Ticked(const char* name, const char* caption) {
    auto* box = Named<QCheckBox>(name, QString::fromUtf8(caption));
    box->setChecked(true);
    return box;
}

}  // namespace

QString WithPackageExtension(const QString& name) {
    const QString extension = QString::fromLatin1(kPackageExtension);
    // The name's last characters are lowered before comparing, so an ending that differs only in
    // letter case is kept as typed; any other name gets the extension appended once.
    return name.right(extension.size()).toLower() == extension ? name : name + extension;
}

// browse_path and save_path are kept by reference: the caller's strings must outlive the dialog,
// and they receive the chosen source file and output folder.
ExportOptionsDialog::ExportOptionsDialog(QWidget* owner, bool export_server, QString& browse_path,
                                         QString& save_path)
    : QDialog(owner), browse_path_(browse_path), save_path_(save_path) {
    setObjectName(QStringLiteral("frmExportOptions"));
    setWindowTitle(QStringLiteral("Installer Options"));

    Frame4 = Frame("Choose the type of installer to create", "Frame4");
    rbInstaller = Named<QRadioButton>("rbInstaller", QStringLiteral("Settings installer"));
    rbTransform = Named<QRadioButton>("rbTransform", QStringLiteral("Installer customization"));
    // Customization is the starting type, so its frames are the ones first shown.
    rbTransform->setChecked(true);
    auto* type = new QVBoxLayout(Frame4);
    type->addWidget(rbInstaller);
    type->addWidget(rbTransform);
    type->addWidget(
        Explanation("Installer customizations are used when the Stellwick is first "
                    "installed. Settings installers can be used at any time to "
                    "distribute configuration settings.",
                    "Label1"));

    FrameSettingsSource = Frame("Settings Scope", "FrameSettingsSource");
    rbCurrentUser = Named<QRadioButton>("rbCurrentUser", QStringLiteral("Current User"));
    rbAllUsers = Named<QRadioButton>("rbAllUsers", QStringLiteral("All Users"));
    rbAllUsers->setChecked(true);
    auto* scope = new QVBoxLayout(FrameSettingsSource);
    auto* scope_options = new QHBoxLayout;
    scope_options->addWidget(rbCurrentUser);
    scope_options->addWidget(rbAllUsers);
    scope_options->addStretch(1);
    scope->addLayout(scope_options);
    scope->addWidget(
        Explanation("Settings for All Users are installed for all users on a "
                    "computer. Settings for Current User are installed for a "
                    "specific user.",
                    "Label2"));

    FrameSourceMSI = Frame("Original Installer File", "FrameSourceMSI");
    txtMsiPath = Named<QLineEdit>("txtMsiPath");
    // The path field stays disabled until UpdateOptionStates finds an existing file at
    // browse_path_.
    txtMsiPath->setEnabled(false);
    cmdBrowse = Named<QPushButton>("cmdBrowse", QStringLiteral("Browse"));
    auto* source = new QGridLayout(FrameSourceMSI);
    source->addWidget(Explanation("Specify the Stellwick installer package file.", "Label4"), 0, 0,
                      1, 2);
    source->addWidget(txtMsiPath, 1, 0);
    source->addWidget(cmdBrowse, 1, 1);

    FrameGeneral = Frame("Included Features", "FrameGeneral");
    cbnIncludeStellcon = Ticked("cbnIncludeStellcon", "Management Console");
    cbnIncludeMonitor = Ticked("cbnIncludeMonitor", "Monitor");
    cbnIncludeTestTool = Ticked("cbnIncludeTestTool", "Validation Test Tool");
    auto* features = new QVBoxLayout(FrameGeneral);
    for (QCheckBox* box : {cbnIncludeStellcon, cbnIncludeMonitor, cbnIncludeTestTool})
        features->addWidget(box);
    features->addStretch(1);

    FrameTabs = Frame("Enabled Management Console Tabs", "FrameTabs");
    cbnGeneral = Ticked("cbnGeneral", "General");
    cbnResponders = Ticked("cbnResponders", "Responders");
    cbnTrust = Ticked("cbnTrust", "Trust");
    cbnTiming = Ticked("cbnTiming", "Timing");
    cbnNotification = Ticked("cbnNotification", "Notification");
    cbnLogging = Ticked("cbnLogging", "Logging");
    cbnCRLCache = Ticked("cbnCRLCache", "CRL Cache");
    auto* tabs = new QVBoxLayout(FrameTabs);
    for (QCheckBox* box :
         {cbnGeneral, cbnResponders, cbnTrust, cbnTiming, cbnNotification, cbnCRLCache, cbnLogging})
        tabs->addWidget(box);

    FrameAdvanced = Frame("Advanced", "FrameAdvanced");
    cbnIncludeInstaller = Ticked("cbnIncludeInstaller", "Permit creation of additional Installers");
    cbnIncludeSettings =
        Ticked("cbnIncludeSettings", export_server ? "Initialize with current settings"
                                                   : "Initialize with \"Default User\" "
                                                     "settings");
    auto* advanced = new QVBoxLayout(FrameAdvanced);
    advanced->addWidget(cbnIncludeInstaller);
    advanced->addWidget(cbnIncludeSettings);

    cmdOK = Named<QPushButton>("cmdOK", QStringLiteral("OK"));
    cmdOK->setDefault(true);
    cmdCancel = Named<QPushButton>("cmdCancel", QStringLiteral("Cancel"));
    auto* features_and_tabs = new QHBoxLayout;
    features_and_tabs->addWidget(FrameGeneral, 1);
    features_and_tabs->addWidget(FrameTabs, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    // A fixed size lets the dialog shrink and grow as UpdateOptionStates hides and shows frames.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Frame4);
    layout->addWidget(FrameSettingsSource);
    layout->addWidget(FrameSourceMSI);
    layout->addLayout(features_and_tabs);
    layout->addWidget(FrameAdvanced);
    layout->addLayout(buttons);

    // The system user has no popups and no monitor; the defaults have no CRL cache. Hidden
    // boxes keep their ticks and are passed like the others.
    WasCancelled = true;
    ExportServer = export_server;
    cbnCRLCache->setVisible(export_server);
    cbnNotification->setVisible(!export_server);
    cbnIncludeMonitor->setVisible(!export_server);

    for (QRadioButton* option : {rbInstaller, rbTransform})
        connect(option, &QRadioButton::toggled, this, [this] { UpdateOptionStates(); });
    connect(cbnIncludeStellcon, &QCheckBox::clicked, this, [this] { UpdateOptionStates(); });
    connect(cmdBrowse, &QPushButton::clicked, this, &ExportOptionsDialog::Browse);
    connect(cmdOK, &QPushButton::clicked, this, &ExportOptionsDialog::Confirm);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Run once so that frames, boxes and OK match the starting type.
    UpdateOptionStates();
}

void ExportOptionsDialog::UpdateOptionStates() {
    const bool customization = rbTransform->isChecked();
    // For a settings installer, the console, test tool and settings boxes are greyed, while the
    // installer and monitor boxes stay enabled.
    for (QCheckBox* box : {cbnIncludeStellcon, cbnIncludeTestTool, cbnIncludeSettings})
        box->setEnabled(customization);
    // Tabs can be chosen only when the console is included; otherwise all seven tab boxes are
    // greyed and keep their ticks.
    const bool tabs = customization && cbnIncludeStellcon->checkState() == Qt::Checked;
    for (QCheckBox* box :
         {cbnGeneral, cbnResponders, cbnTrust, cbnTiming, cbnNotification, cbnLogging, cbnCRLCache})
        box->setEnabled(tabs);
    cmdBrowse->setEnabled(customization);
    if (customization) {
        ShowActive(txtMsiPath, true);
        // A remembered source fills the field only if that file still exists; otherwise the field
        // keeps what it showed.
        if (!browse_path_.isEmpty() && MainWindow::FileExists(browse_path_)) {
            txtMsiPath->setText(browse_path_);
            txtMsiPath->setEnabled(true);
        }
    }
    for (QGroupBox* frame : {FrameSourceMSI, FrameTabs, FrameGeneral, FrameAdvanced})
        frame->setVisible(customization);
    // The scope frame shows only for a desktop settings installer, never for a server export.
    FrameSettingsSource->setVisible(!customization && !ExportServer);
    // A customization with an empty source field greys OK; a settings installer needs no source.
    cmdOK->setEnabled(!txtMsiPath->text().isEmpty() || !customization);
}

// A package file chosen in the open or the save dialog, with this dialog disabled meanwhile;
// empty when the user cancelled.
QString ExportOptionsDialog::ChooseFile(bool save, const QString& title, const QString& folder,
                                        const QString& name) {
    desktop::Cmdlg files;
    files.SethWnd(this);
    files.SetFilter(Filter(kPackageFilter, "*.deb"));
    files.SetDialogTitle(title);
    // Only opening requires the file to exist; saving may name a new file.
    if (!save)
        files.SetFlags(desktop::kOfnFileMustExist);
    if (!folder.isEmpty())
        files.SetInitDir(folder);
    if (!name.isEmpty())
        files.SetFileName(name);
    // This dialog is disabled while the file dialog runs, and enabled and reactivated afterwards
    // whatever the outcome.
    setEnabled(false);
    const auto failed = save ? files.ShowSave() : files.ShowOpen();
    setEnabled(true);
    activateWindow();
    // A failed call and a cancel both give an empty string, which both callers treat as no choice.
    return failed || files.CancelPressed() ? QString() : files.FileName();
}

void ExportOptionsDialog::Browse() {
    const QString chosen = ChooseFile(false, QStringLiteral("Original Stellwick Installer..."),
                                      QString(), browse_path_);
    if (chosen.isEmpty())
        return;
    txtMsiPath->setText(chosen);
    // The choice is written back to the caller's string, so the next dialog proposes it again.
    browse_path_ = chosen;
    UpdateOptionStates();
}

QString ExportOptionsDialog::ChooseOutput() {
    const bool customization = rbTransform->isChecked();
    const QString base =
        ExportServer ? QStringLiteral("DravE") : QStringLiteral("Desktop Stellwick");
    // A customization proposes the base name plus the extension; a settings installer adds " All
    // User" or " Current User" and " Settings" before the extension.
    const QString proposed =
        customization ? base + QString::fromLatin1(kPackageExtension)
                      : base +
                            (rbAllUsers->isChecked() ? QStringLiteral(" All User")
                                                     : QStringLiteral(" Current User")) +
                            QStringLiteral(" Settings") + QString::fromLatin1(kPackageExtension);
    const QString chosen =
        ChooseFile(true, QStringLiteral("Save Custom Installer as..."), save_path_, proposed);
    if (chosen.isEmpty())
        return QString();
    // The name that will be written is the one asked about.
    QString name = WithPackageExtension(chosen);
    if (MainWindow::FileExists(name)) {
        const int answer = desktop::ShowMessageBox(
            QStringLiteral("Stellwick Warning"),
            QStringLiteral("File: ") + name +
                QStringLiteral("\r\nalready exists. Do you want to overwrite it?"),
            stelltext::kMbYesNo | desktop::kMbIconExclamation, this);
        // Any answer but Yes abandons the choice, and Confirm then leaves the dialog open.
        if (answer != stelltext::kIdYes)
            return QString();
    }
    return name;
}

void ExportOptionsDialog::Confirm() {
    const bool customization = rbTransform->isChecked();
    // Checked before the save dialog, so no output is asked for without a source.
    if (customization && txtMsiPath->text().isEmpty()) {
        desktop::ShowMessageBox(QStringLiteral("Missing Value"),
                                QStringLiteral("Please specify the original installer file."),
                                stelltext::kMbOk, this);
        return;
    }
    const QString name = ChooseOutput();
    // A cancelled or refused output keeps the dialog open with nothing recorded.
    if (name.isEmpty())
        return;
    CreateTransform = customization;
    OutFileName = name;
    // save_path_ becomes the folder with its trailing slash: "/tmp/out/x.deb" gives "/tmp/out/"; a
    // bare name gives an empty string, so the next save dialog gets no folder.
    const qsizetype slash = name.lastIndexOf(u'/');
    save_path_ = slash < 0 ? QString() : name.left(slash + 1);
    InFileName = txtMsiPath->text();
    // Follows the scope button even while its frame is hidden, as for customizations and server
    // exports.
    ExportDefault = rbAllUsers->isChecked();
    // A greyed box counts as ticked.
    const auto on = [](const QCheckBox* box) { return box->checkState() != Qt::Unchecked; };
    IncludeStellcon = on(cbnIncludeStellcon);
    IncludeTestTool = on(cbnIncludeTestTool);
    IncludeSettings = on(cbnIncludeSettings);
    IncludeInstaller = on(cbnIncludeInstaller);
    IncludeMonitor = on(cbnIncludeMonitor);
    TabGeneral = on(cbnGeneral);
    TabResponders = on(cbnResponders);
    TabTrust = on(cbnTrust);
    TabTiming = on(cbnTiming);
    TabNotification = on(cbnNotification);
    TabLogging = on(cbnLogging);
    TabCRLCache = on(cbnCRLCache);
    WasCancelled = false;
    accept();
}

}  // namespace console
