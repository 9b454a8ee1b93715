/*
 * Runs the CRL Cache page: a caching switch, the list of CRL distribution points with their update
 * periods, and the choice between the scope's home folder and a custom folder. The list is never
 * edited in place. Add, Edit and Remove change the library's working copy at once, then ReloadCDPs
 * refills the list through EnumCRLUpdates, whose callback finds this tab through a
 * CallbackReceiver held for that call. OptionPressed records the folder frame before a radio
 * click, so a cancelled folder browser can put it back through RestoreChoice.
 */
#include "console/tabs/crl_cache_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/crl_update_dialog.h"
#include "console/crl_update_periods.h"
#include "console/field_checks.h"
#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tab_policy.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/cert_identifier.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

using Receiver = CallbackReceiver<CrlCacheTab>;

// The library calls this once per entry during EnumCRLUpdates. The tab is found only while
// ReloadCDPs holds a Receiver; at any other time the entry is dropped. The URL arrives with its
// length, and TimeToString turns the period into display text.
int32_t AddUpdate(const char16_t* url, int32_t length, int32_t period) {
    if (CrlCacheTab* tab = Receiver::Current())
        tab->AddCDP(desktop::RecordText(url, length), TimeToString(period));
    return -1;
}

}  // namespace

// Add, Remove and Edit start disabled. UpdateCRLCacheControls and SelectionChanged enable them
// once a scope is loaded or a row is picked.
CrlCacheTab::CrlCacheTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    cbCRLCacheEnabled = Named<QCheckBox>("cbCRLCacheEnabled", QStringLiteral("Enable CRL Caching"));
    lvCRLCache = Named<QTreeWidget>("lvCRLCache");
    lvCRLCache->setRootIsDecorated(false);
    lvCRLCache->setHeaderLabels({QStringLiteral("URL"), QStringLiteral("Update Period")});
    // The URL takes what the period leaves.
    lvCRLCache->header()->setStretchLastSection(false);
    lvCRLCache->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvCRLCache->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    btnCDPAdd = Named<QPushButton>("btnCDPAdd", QStringLiteral("Add CRL..."));
    btnCDPRemove = Named<QPushButton>("btnCDPRemove", QStringLiteral("Remove"));
    btnCDPEdit = Named<QPushButton>("btnCDPEdit", QStringLiteral("Edit..."));
    for (QPushButton* button : {btnCDPAdd, btnCDPRemove, btnCDPEdit})
        button->setEnabled(false);

    frameCRLCacheDir = Frame("CRL Cache Directory", "frameCRLCacheDir");
    rbDefaultCRLDir = Named<QRadioButton>("rbDefaultCRLDir", QStringLiteral("Default Location"));
    rbCustomCRLDir = Named<QRadioButton>("rbCustomCRLDir", QStringLiteral("Custom Location"));
    txtCRLCacheDir = Named<QLineEdit>("txtCRLCacheDir");
    // Nothing in this class enables the folder box. Its text changes only through ShowCRLCacheDir,
    // with a folder from the library or the browser.
    txtCRLCacheDir->setEnabled(false);
    btnSetCRLCacheDir = Named<QPushButton>("btnSetCRLCacheDir", QStringLiteral("Browse..."));
    btnSetCRLCacheDir->setEnabled(false);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnCDPAdd);
    buttons->addWidget(btnCDPRemove);
    buttons->addWidget(btnCDPEdit);
    buttons->addStretch(1);
    auto* list = new QHBoxLayout;
    list->addWidget(lvCRLCache, 1);
    list->addLayout(buttons);
    auto* options = new QHBoxLayout;
    options->addWidget(rbDefaultCRLDir);
    options->addWidget(rbCustomCRLDir);
    options->addStretch(1);
    auto* folder = new QHBoxLayout;
    folder->addWidget(txtCRLCacheDir, 1);
    folder->addWidget(btnSetCRLCacheDir);
    auto* folder_layout = new QVBoxLayout(frameCRLCacheDir);
    folder_layout->addLayout(options);
    folder_layout->addLayout(folder);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cbCRLCacheEnabled);
    layout->addLayout(list, 1);
    layout->addWidget(frameCRLCacheDir);

    connect(cbCRLCacheEnabled, &QCheckBox::toggled, this, &CrlCacheTab::CachingSwitched);
    for (QRadioButton* option : {rbDefaultCRLDir, rbCustomCRLDir}) {
        // Both options mark a change on every toggle, whether it comes from the user or from code
        // that does not block their signals.
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
        // pressed comes before clicked and toggled, so before_ holds the frame's state before
        // either chosen-handler changes anything.
        connect(option, &QRadioButton::pressed, this, &CrlCacheTab::OptionPressed);
    }
    connect(rbCustomCRLDir, &QRadioButton::clicked, this, &CrlCacheTab::CustomLocationChosen);
    connect(rbDefaultCRLDir, &QRadioButton::clicked, this, &CrlCacheTab::DefaultLocationChosen);
    connect(btnSetCRLCacheDir, &QPushButton::clicked, this, &CrlCacheTab::BrowseClicked);
    connect(lvCRLCache, &QTreeWidget::itemSelectionChanged, this, &CrlCacheTab::SelectionChanged);
    connect(btnCDPAdd, &QPushButton::clicked, this, &CrlCacheTab::AddClicked);
    connect(btnCDPEdit, &QPushButton::clicked, this, &CrlCacheTab::EditClicked);
    connect(btnCDPRemove, &QPushButton::clicked, this, &CrlCacheTab::RemoveClicked);
}

void CrlCacheTab::CachingSwitched() {
    UpdateCRLCacheControls();
    host_.MarkChanged();
}

void CrlCacheTab::OptionPressed() {
    // The changed mark is read here, before the click's toggles set it, so a cancel can restore
    // the earlier value.
    before_ = {rbCustomCRLDir->isChecked(), txtCRLCacheDir->text(), host_.Changed()};
}

void CrlCacheTab::BrowseClicked() {
    BrowseCRLCacheDir();
}

void CrlCacheTab::ShowCRLCacheDir(const QString& folder) {
    txtCRLCacheDir->setText(folder);
    txtCRLCacheDir->setToolTip(folder);
}

void CrlCacheTab::ReloadCDPs() {
    // Emptying the list is no selection by the user.
    const QSignalBlocker quiet(lvCRLCache);
    lvCRLCache->clearSelection();
    lvCRLCache->clear();
    btnCDPEdit->setEnabled(false);
    btnCDPRemove->setEnabled(false);
    // While receiver lives, Receiver::Current() returns this tab and AddUpdate appends rows to it.
    // It must stay alive for the whole EnumCRLUpdates call.
    Receiver receiver(this);
    // A failed enumeration keeps whatever rows arrived before the failure and only warns.
    if (!Succeeded(STELLCON(EnumCRLUpdates)(AddUpdate))) {
        desktop::ShowMessageBox(
            QStringLiteral("Stellwick Warning"),
            QStringLiteral("Warning! Errors occurred while retrieving CRL Update list.Not all CRL "
                           "Updates may be displayed"),
            stelltext::kMbOk | desktop::kMbIconExclamation, host_.Owner());
    }
}

void CrlCacheTab::AddCDP(const QString& url, const QString& time) {
    auto* row = new QTreeWidgetItem(lvCRLCache, {url, time});
    // The URL is kept in the row's user data as well as its text. Edit and Remove read it from
    // there to name the entry to the library.
    row->setData(0, Qt::UserRole, url);
}

void CrlCacheTab::UpdateCRLCacheControls() {
    const bool caching = cbCRLCacheEnabled->isChecked();
    // The default option needs caching and a home folder the library knows; the custom option
    // needs caching only. Browse is enabled only while the custom option is both enabled and
    // checked.
    rbDefaultCRLDir->setEnabled(caching && hasHomeCRLDir);
    rbCustomCRLDir->setEnabled(caching);
    btnSetCRLCacheDir->setEnabled(rbCustomCRLDir->isEnabled() && rbCustomCRLDir->isChecked());
    btnCDPAdd->setEnabled(caching);
    lvCRLCache->setEnabled(caching);
    // The selection is cleared while caching is off, so Edit and Remove stay off until the user
    // picks a row again.
    if (!caching)
        lvCRLCache->clearSelection();
    const bool selected = caching && !lvCRLCache->selectedItems().isEmpty();
    btnCDPRemove->setEnabled(selected);
    btnCDPEdit->setEnabled(selected);
}

bool CrlCacheTab::CheckCustomCRLDir() {
    return CheckCustomFolder(rbCustomCRLDir->isChecked(), txtCRLCacheDir->text(), kTabCRLCache,
                             "Custom CRL Cache Directory cannot be empty.", host_);
}

QTreeWidgetItem* CrlCacheTab::SelectedRow() const {
    const auto rows = lvCRLCache->selectedItems();
    return rows.isEmpty() ? nullptr : rows.front();
}

void CrlCacheTab::SelectionChanged() {
    // While the library refuses this tab's policy name, a selection never enables Edit or Remove.
    if (!Succeeded(STELLCON(IsTabEnabledA)(kPolicyCRLCache)))
        return;
    const bool selected = SelectedRow() != nullptr;
    btnCDPRemove->setEnabled(selected);
    btnCDPEdit->setEnabled(selected);
}

CrlUpdateDialog& CrlCacheTab::UpdateDialog() {
    // Made on the first Add or Edit and reused afterwards.
    if (frmCRLUpdate_ == nullptr)
        frmCRLUpdate_ = new CrlUpdateDialog(host_.Owner());
    return *frmCRLUpdate_;
}

void CrlCacheTab::AddClicked() {
    CrlUpdateDialog& dialog = UpdateDialog();
    // The reused dialog is reset for a new entry: an empty URL, the proposed period, and WasCancel
    // cleared so that an earlier cancel is not read as this one.
    dialog.url.clear();
    dialog.Period = kProposedPeriod;
    dialog.WasCancel = false;
    dialog.exec();
    if (dialog.WasCancel)
        return;
    // The entry goes straight into the working copy, and the list is rebuilt rather than patched.
    STELLCON(SetCRLUpdate)(LibraryText(dialog.url).c_str(), dialog.Period);
    ReloadCDPs();
    host_.MarkChanged();
}

void CrlCacheTab::EditClicked() {
    const QTreeWidgetItem* row = SelectedRow();
    if (row == nullptr)
        return;
    const QString old = row->data(0, Qt::UserRole).toString();
    CrlUpdateDialog& dialog = UpdateDialog();
    dialog.WasCancel = false;
    dialog.SetURL(old);
    dialog.SetUpdatePeriod(row->text(1));
    dialog.exec();
    if (dialog.WasCancel)
        return;
    // When the URL changed, the entry under the old URL is removed first, so the edit replaces it
    // rather than adding a second entry. An unchanged URL is just set again with the new period.
    if (dialog.url != old)
        STELLCON(RemoveCRLUpdate)(LibraryText(old).c_str());
    STELLCON(SetCRLUpdate)(LibraryText(dialog.url).c_str(), dialog.Period);
    ReloadCDPs();
    host_.MarkChanged();
}

void CrlCacheTab::RemoveClicked() {
    const QTreeWidgetItem* row = SelectedRow();
    if (row == nullptr)
        return;
    STELLCON(RemoveCRLUpdate)(LibraryText(row->data(0, Qt::UserRole).toString()).c_str());
    ReloadCDPs();
    host_.MarkChanged();
}

// Reached from a click on the custom option, and from DefaultLocationChosen when there is no home
// folder. A stored custom folder is shown as it is. With none stored, the browser opens at once,
// and cancelling it restores the snapshot from OptionPressed instead of marking a change.
void CrlCacheTab::CustomLocationChosen() {
    rbCustomCRLDir->setChecked(true);
    btnSetCRLCacheDir->setEnabled(true);
    const QString custom = ReadText(STELLCON(GetCustomCRLDir));
    if (!custom.isEmpty()) {
        ShowCRLCacheDir(custom);
    } else {
        ShowCRLCacheDir(QString());
        if (!BrowseCRLCacheDir()) {
            RestoreChoice();
            return;
        }
    }
    host_.MarkChanged();
}

void CrlCacheTab::DefaultLocationChosen() {
    rbDefaultCRLDir->setChecked(true);
    // The home folder is asked for again rather than taken from the last load. Without one, the
    // default option is disabled and the choice falls to the custom folder, which may open the
    // browser.
    const int32_t length = TextLength(STELLCON(GetUserHomeCRLDir));
    hasHomeCRLDir = length > 0;
    if (hasHomeCRLDir) {
        ShowCRLCacheDir(ReadText(STELLCON(GetUserHomeCRLDir), length));
        UpdateCRLCacheControls();
        host_.MarkChanged();
        return;
    }
    rbDefaultCRLDir->setEnabled(false);
    CustomLocationChosen();
    UpdateCRLCacheControls();
}

bool CrlCacheTab::BrowseCRLCacheDir() {
    QString folder;
    if (!BrowseWritableFolder(nullptr, kCRLFolderTitle, &folder))
        return false;
    ShowCRLCacheDir(folder);
    host_.MarkChanged();
    return true;
}

// A cancelled browser that an option opened: the option, the folder and the changed mark go
// back to what they were before the pick, when that option can still be chosen.
void CrlCacheTab::RestoreChoice() {
    // RestoreOption blocks the options' signals, so putting the old option back neither marks a
    // change nor runs the click handlers again. The mark is then set from the snapshot.
    RestoreOption(before_, rbDefaultCRLDir, rbCustomCRLDir);
    ShowCRLCacheDir(before_.folder);
    UpdateCRLCacheControls();
    host_.RestoreChanged(before_.changed);
}

void CrlCacheTab::LoadSettings() {
    ShowFlag(cbCRLCacheEnabled, STELLCON(GetCRLCachingEnabled)());
    const int32_t home_length = TextLength(STELLCON(GetUserHomeCRLDir));
    hasHomeCRLDir = home_length > 0;
    // The default option is shown only when the scope asks for the home folder and the library has
    // one. Otherwise the custom option is shown, even if the scope asked for the home folder.
    if (STELLCON(GetUseUserHomeForCRLs)() != 0 && hasHomeCRLDir) {
        rbDefaultCRLDir->setChecked(true);
        ShowCRLCacheDir(ReadText(STELLCON(GetUserHomeCRLDir), home_length));
    } else {
        rbCustomCRLDir->setChecked(true);
        // Empty when the scope has none: the previous scope's folder must not stay.
        ShowCRLCacheDir(ReadText(STELLCON(GetCustomCRLDir)));
    }
    // Enabled states are set only after the option and folder are in place, because they depend on
    // the checked option and on hasHomeCRLDir.
    UpdateCRLCacheControls();
    ReloadCDPs();
}

// A folder the user cannot change (the tab is locked or not part of the edition) keeps what is
// stored.
bool CrlCacheTab::CheckSettings() {
    return !cbCRLCacheEnabled->isEnabled() || CheckCustomCRLDir();
}

void CrlCacheTab::SaveSettings() {
    STELLCON(SetCRLCachingEnabled)(FlagOf(cbCRLCacheEnabled));
    // The custom folder is written, trimmed of blanks, only with the custom option. With the
    // default option the stored custom folder is left as it was.
    if (rbDefaultCRLDir->isChecked()) {
        STELLCON(SetUseUserHomeForCRLs)(LibraryFlag(true));
    } else {
        STELLCON(SetUseUserHomeForCRLs)(LibraryFlag(false));
        STELLCON(SetCustomCRLDir)(LibraryText(txtCRLCacheDir->text().trimmed()).c_str());
    }
}

}  // namespace console
