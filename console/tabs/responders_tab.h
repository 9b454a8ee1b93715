#pragma once

#include <cstdint>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "console/tabs/settings_page.h"
#include "desktop/cert_identifier.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace console {

class TabHost;

// One mapped issuer and its responder URLs in rank order (rank 1 first).
class IRMapping {
  public:
    desktop::CertIdentifier issuer;

    void AddResponder(const QString& responder) { responders_.append(responder); }
    int16_t NumResponders() const { return static_cast<int16_t>(responders_.size()); }
    // By 1-based position.
    QString GetResponder(int16_t index) const { return responders_.value(index - 1); }

  private:
    QStringList responders_;
};

// "Responders": the issuer-responder mappings, the fallback responder and AIA checking.
class RespondersTab : public QWidget, public SettingsPage {
  public:
    RespondersTab(TabHost& host, QWidget* parent);

    void ClearSettings() override;
    void LoadSettings() override;
    // An enabled fallback responder needs a URL.
    bool CheckSettings() override;
    void SaveSettings() override;

    // Frame "Issuer-Responder Mappings"
    QLabel* lblIssuers;
    QTreeWidget* lvIssuerMappings;
    QLabel* lblResponders;
    QListWidget* lbResponders;
    QPushButton* btnMappingAdd;
    QPushButton* btnMappingRemove;
    QPushButton* btnMappingEdit;
    QPushButton* btnUp;
    QPushButton* btnDown;
    // Frame "Fallback Responder"
    QCheckBox* cbDefaultResponder;
    QLineEdit* txtDefaultResponder;
    QPushButton* btnResponderTest;
    // Frame "AIA Checking"
    QCheckBox* cbAIAChecking;

    // Parallel to the items of lvIssuerMappings, in the order the issuers were first met.
    std::vector<IRMapping> mappings;

    // Empties both lists and the mappings, and disables the buttons that need a selection.
    void ClearIssuerMappings();
    // Refills both lists from the working copy.
    void ReloadIssuerMappings();
    // One responder of one issuer, from the enumeration.
    void AddIssuerMapping(const desktop::CertIdentifier& issuer, const QString& responder);
    // Fills lbResponders with the mapping's responders in rank order.
    void DisplayResponders(const IRMapping& mapping);

  private:
    // Slots, one per action.
    void IssuerClicked();
    void ResponderSelected();
    void ResponderDoubleClicked();
    void AddClicked();
    void EditClicked();
    void RemoveClicked();
    void UpClicked();
    void DownClicked();

    void Move(bool up);
    bool TabEnabled() const;
    // The selected issuer's index and responder line, -1 for none.
    int SelectedIssuer() const;
    int SelectedResponder() const;
    // After a reload: selects the issuer at `index` (the last one when the list has become
    // shorter) and shows its responders with `line` selected (-1: none, kLastLine: the last), or
    // gives the issuer list the focus when it is empty.
    void Reselect(int index, int line);
    void WarnFailedOperation();
    QWidget* BuildMappingsFrame();
    QWidget* BuildFallbackFrame();
    QWidget* BuildAIAFrame();

    TabHost& host_;
};

}  // namespace console
