/*
 * Shows and checks the proxy settings dialog. The constructor builds five boxes and two buttons,
 * fills them from the library's current proxy values, and keeps OK enabled only while the host has
 * some non-blank text. Confirm, run by OK, checks that the two password boxes match and that the
 * port is a whole number from 1 to 65535. On a failure it shows a message, focuses the box
 * concerned and leaves the dialog open. Only on success does it fill the public results, clear
 * WasCancelled and accept, so Cancel or closing the window leaves WasCancelled true.
 */
#include "console/proxy_settings_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "console/library_calls.h"
#include "console/number_checks.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {

ProxySettingsDialog::ProxySettingsDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmProxySettings"));
    setWindowTitle(QStringLiteral("Proxy Settings"));
    txtProxyHost = Named<QLineEdit>("txtProxyHost");
    txtProxyPort = Named<QLineEdit>("txtProxyPort");
    txtProxyName = Named<QLineEdit>("txtProxyName");
    txtProxyPassword = Named<QLineEdit>("txtProxyPassword");
    txtProxyPasswordConfirm = Named<QLineEdit>("txtProxyPasswordConfirm");
    for (QLineEdit* secret : {txtProxyPassword, txtProxyPasswordConfirm}) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    }
    cmdOK = Named<QPushButton>("cmdOK", QStringLiteral("OK"));
    cmdOK->setDefault(true);
    cmdCancel = Named<QPushButton>("cmdCancel", QStringLiteral("Cancel"));

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Host:")), 0, 0);
    fields->addWidget(txtProxyHost, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Port:")), 1, 0);
    fields->addWidget(txtProxyPort, 1, 1);
    fields->addWidget(Named<QLabel>("lblProxyName", QStringLiteral("Name")), 2, 0);
    fields->addWidget(txtProxyName, 2, 1);
    fields->addWidget(Named<QLabel>("lblProxyPassword", QStringLiteral("Password")), 3, 0);
    fields->addWidget(txtProxyPassword, 3, 1);
    fields->addWidget(Named<QLabel>("lblProxyPasswordConfirm", QStringLiteral("Confirm Password")),
                      4, 0);
    fields->addWidget(txtProxyPasswordConfirm, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    txtProxyHost->setText(ReadText(STELLCON(GetProxyHost)));
    txtProxyName->setText(ReadText(STELLCON(GetProxyName)));
    // The password is read once and copied into both boxes, so PasswordsMatch holds until the user
    // edits one of them.
    const QString password = ReadText(STELLCON(GetProxyPassword));
    txtProxyPassword->setText(password);
    txtProxyPasswordConfirm->setText(password);
    txtProxyPort->setText(QString::number(STELLCON(GetProxyPort)()));
    // A host of blanks alone names no proxy.
    cmdOK->setEnabled(!txtProxyHost->text().trimmed().isEmpty());

    connect(txtProxyHost, &QLineEdit::textChanged, this,
            [this](const QString& host) { cmdOK->setEnabled(!host.trimmed().isEmpty()); });
    connect(cmdOK, &QPushButton::clicked, this, &ProxySettingsDialog::Confirm);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A box that gets the focus has its whole text selected.
    for (QLineEdit* field :
         {txtProxyHost, txtProxyPort, txtProxyName, txtProxyPassword, txtProxyPasswordConfirm})
        field->installEventFilter(this);
}

// Only FocusIn is acted on; every event still goes on to the base filter, so the boxes handle it
// as usual.
bool ProxySettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* field = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, field, &QLineEdit::selectAll);
    }
    return QDialog::eventFilter(watched, event);
}

// A password is a secret as typed: blanks around it are part of it.
bool ProxySettingsDialog::PasswordsMatch() const {
    return txtProxyPassword->text() == txtProxyPasswordConfirm->text();
}

void ProxySettingsDialog::Confirm() {
    if (!PasswordsMatch()) {
        desktop::ShowMessageBox(
            QStringLiteral("Passwords Do Not Match"),
            QStringLiteral("The passwords you entered do not match.  Please try again."),
            stelltext::kMbOk, this);
        txtProxyPassword->setFocus();
        return;
    }
    // The port goes through the locale reading and rounding of CheckNumberText: "8080.4" is
    // accepted as 8080, and "0" or "70000" is refused with the same port message.
    const NumberCheck port = CheckNumberText(txtProxyPort->text(), kMinProxyPort, kMaxProxyPort);
    if (port.verdict != NumberVerdict::kAccepted) {
        desktop::ShowMessageBox(QString::fromLatin1(kInvalidEntryCaption),
                                QString::fromLatin1(kProxyPortMessage), stelltext::kMbOk, this);
        txtProxyPort->setFocus();
        return;
    }
    // The results are written only here, after both checks pass, so a refused attempt leaves them
    // as they were.
    WasCancelled = false;
    Host = txtProxyHost->text().trimmed();
    Port = port.value;
    User = txtProxyName->text().trimmed();
    Password = txtProxyPassword->text();
    accept();
}

}  // namespace console
