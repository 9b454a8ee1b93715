#include "console/tabs/crl_cache_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/crl_update_periods.h"
#include "console/field_checks.h"
#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/cert_identifier.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

using Receiver = CallbackReceiver<CrlCacheTab>;

int32_t AddUpdate(const char16_t* url, int32_t length, int32_t period) {
    if (CrlCacheTab* tab = Receiver::Current())
        tab->AddCDP(desktop::RecordText(url, length), TimeToString(period));
    return -1;
}

}  // namespace

CrlCacheTab::CrlCacheTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    cbCRLCacheEnabled = Named<QCheckBox>("cbCRLCacheEnabled", QStringLiteral("Enable CRL Caching"));
    lvCRLCache = Named<QTreeWidget>("lvCRLCache");
    lvCRLCache->setRootIsDecorated(false);
    lvCRLCache->setHeaderLabels({QStringLiteral("URL"), QStringLiteral("Update Period")});
    btnCDPAdd = Named<QPushButton>("btnCDPAdd", QStringLiteral("Add CRL..."));
    btnCDPRemove = Named<QPushButton>("btnCDPRemove", QStringLiteral("Remove"));
    btnCDPEdit = Named<QPushButton>("btnCDPEdit", QStringLiteral("Edit..."));
    for (QPushButton* button : {btnCDPAdd, btnCDPRemove, btnCDPEdit})
        button->setEnabled(false);

    frameCRLCacheDir = Frame("CRL Cache Directory", "frameCRLCacheDir");
    rbDefaultCRLDir = Named<QRadioButton>("rbDefaultCRLDir", QStringLiteral("Default Location"));
    rbCustomCRLDir = Named<QRadioButton>("rbCustomCRLDir", QStringLiteral("Custom Location"));
    txtCRLCacheDir = Named<QLineEdit>("txtCRLCacheDir");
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

    connect(cbCRLCacheEnabled, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    for (QRadioButton* option : {rbDefaultCRLDir, rbCustomCRLDir})
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
}

void CrlCacheTab::ShowCRLCacheDir(const QString& folder) {
    txtCRLCacheDir->setText(folder);
    txtCRLCacheDir->setToolTip(folder);
}

void CrlCacheTab::ReloadCDPs() {
    lvCRLCache->clearSelection();
    lvCRLCache->clear();
    btnCDPEdit->setEnabled(false);
    btnCDPRemove->setEnabled(false);
    Receiver receiver(this);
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
    row->setData(0, Qt::UserRole, url);
}

void CrlCacheTab::UpdateCRLCacheControls() {
    const bool caching = cbCRLCacheEnabled->isChecked();
    rbDefaultCRLDir->setEnabled(caching && hasHomeCRLDir);
    rbCustomCRLDir->setEnabled(caching);
    btnSetCRLCacheDir->setEnabled(rbCustomCRLDir->isEnabled() && rbCustomCRLDir->isChecked());
    btnCDPAdd->setEnabled(caching);
    lvCRLCache->setEnabled(caching);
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

}  // namespace console
