#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace console {

class TabHost;

// "Timing": how long responses are cached, and the buffer time around a response's window.
class TimingTab : public QWidget {
  public:
    TimingTab(TabHost& host, QWidget* parent);

    // Frame "Response Cache Time"
    QCheckBox* cbCache;
    QLabel* lblCacheTime;
    QLineEdit* txtMaxCache;
    QLabel* lblCacheTimeUnits;
    // Frame "Response Buffer Time"
    QLineEdit* txtMaxResponseSkew;

  private:
    // The cache time can be edited exactly while caching is on.
    void CacheSwitched(bool caching);

    TabHost& host_;
};

}  // namespace console
