#pragma once

#include <cstdint>

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace console {

// The text begins with the prefix (letter case aside) and has more after it, blanks around the
// text aside; every text begins with an empty prefix.
bool StartsWithPrefix(const QString& text, const QString& prefix);

// A CRL's URL as it is stored: without the blanks around it, beginning with "http://" or
// "ldap://" in any letter case and with something after that; empty for anything else.
QString ValidatedCrlUrl(const QString& typed);

// frmCRLUpdate, "Select CRL for Caching": one CRL's URL and how often the service downloads it.
// The caller sets url and Period before it shows the dialog, and reads them after it closed.
class CrlUpdateDialog : public QDialog {
  public:
    explicit CrlUpdateDialog(QWidget* owner);

    QLabel* Label1;
    QLineEdit* txtURL;
    QLabel* Label2;
    QComboBox* cmbUpdatePeriod;
    QPushButton* btnCRLUpdateOK;
    QPushButton* btnCRLUpdateCancel;

    bool WasCancel = false;
    QString url;
    int32_t Period = 0;

    void SetURL(const QString& shown);
    // The period whose text this is (exactly); any other text changes nothing.
    void SetUpdatePeriod(const QString& text);
    QString ValidatedURL() const;

    // Cancel, Escape and the title bar's close.
    void reject() override;

  protected:
    // Each time the dialog is shown it starts from url and Period.
    void showEvent(QShowEvent* event) override;

  private:
    void Confirm();
};

}  // namespace console
