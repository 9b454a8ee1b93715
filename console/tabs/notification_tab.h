#pragma once

#include <array>

#include <QWidget>

#include "console/tabs/settings_page.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QSlider;

namespace console {

class TabHost;

inline constexpr int kAlertSpeedMin = 1;
inline constexpr int kAlertSpeedMax = 100;
inline constexpr int kAlertDurationMin = 1;
inline constexpr int kAlertDurationMax = 15;

// "Notification": which answers the user's monitor shows in a popup, and how the popup moves.
class NotificationTab : public QWidget, public SettingsPage {
  public:
    NotificationTab(TabHost& host, QWidget* parent);

    void ClearSettings() override;
    void LoadSettings() override;
    void SaveSettings() override;

    // Frame "Notification Types"
    QLabel* Label16;
    QCheckBox* cbNotifyGood;
    QCheckBox* cbNotifyRevoked;
    QCheckBox* cbNotifyInvalid;
    QCheckBox* cbNotifyError;
    QCheckBox* cbNotifySelfSigned;
    // Frame14, "Alert Window"
    QGroupBox* Frame14;
    QSlider* slAlertSpeed;
    QSlider* slAlertDuration;

    // In the order the settings are loaded and applied: self-signed, good, revoked, unknown,
    // error.
    std::array<QCheckBox*, 5> NotificationTypes() const;

    // The system user has no popups: the types and the alert window are hidden (their values
    // stay); the other scopes show them.
    void HideNotificationTypes();
    void ShowNotificationTypes();

  private:
    TabHost& host_;
};

}  // namespace console
