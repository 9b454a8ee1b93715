#pragma once

#include <QWidget>

#include "console/tabs/settings_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace console {

class TabHost;

// "Timing": how long responses are cached, and the buffer time around a response's window.
class TimingTab : public QWidget, public SettingsPage {
  public:
    TimingTab(TabHost& host, QWidget* parent);

    void ClearSettings() override;
    void LoadSettings() override;
    bool CheckSettings() override;
    void SaveSettings() override;

    // Frame "Response Cache Time"
    QCheckBox* cbCache;
    QLabel* lblCacheTime;
    QLineEdit* txtMaxCache;
    QLabel* lblCacheTimeUnits;
    // Frame "Response Buffer Time"
    QLineEdit* txtMaxResponseSkew;

  private:
    // The cache time can be edited exactly while caching is on.
    void ShowCacheTime(bool caching);
    // Slots, one per action.
    void CacheSwitched(bool caching);
    void CacheTimeLeft();
    void BufferTimeLeft();

    TabHost& host_;
};

}  // namespace console
