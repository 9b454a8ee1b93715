#pragma once

#include <cstdint>

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace console {

// frmProxySettings, "Proxy Settings": the proxy's host, port, user name and password, started
// from the working copy. The caller reads the results after it has closed.
class ProxySettingsDialog : public QDialog {
  public:
    explicit ProxySettingsDialog(QWidget* owner);

    QLineEdit* txtProxyHost;
    QLineEdit* txtProxyPort;
    QLineEdit* txtProxyName;
    QLineEdit* txtProxyPassword;
    QLineEdit* txtProxyPasswordConfirm;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

    // Results: whether it ended through Cancel, and the values without blanks around them.
    bool WasCancelled = true;
    QString Host;
    int32_t Port = 0;
    QString User;
    QString Password;

    // The two password boxes agree, blanks around them aside.
    bool PasswordsMatch() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Confirm();
};

}  // namespace console
