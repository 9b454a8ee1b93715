#pragma once

#include <cstdint>

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace console {

inline constexpr int64_t kMinProxyPort = 1;
inline constexpr int64_t kMaxProxyPort = 65535;
inline constexpr char kProxyPortMessage[] = "Port has to be a numeric value between 1 and 65535.";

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

    // Results: whether it ended through Cancel, host and user without blanks around them, the
    // port (1 to 65535) and the password exactly as typed.
    bool WasCancelled = true;
    QString Host;
    int32_t Port = 0;
    QString User;
    QString Password;

    // The two password boxes hold the same text.
    bool PasswordsMatch() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Confirm();
};

}  // namespace console
