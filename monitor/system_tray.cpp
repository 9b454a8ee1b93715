/*
 * Adapts QSystemTrayIcon to TrayHost. Its activated signal is turned into on_click calls, and
 * every other member passes straight through to the icon.
 */
#include <QMenu>
#include <QSystemTrayIcon>

#include "monitor/monitor_icons.h"
#include "monitor/tray_host.h"

namespace monitor {
namespace {

class SystemTray : public TrayHost {
  public:
    SystemTray() {
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // With no handler set, activations are dropped.
                             if (!on_click)
                                 return;
                             // Only Trigger (a single left click) and DoubleClick are passed on;
                             // context-menu and middle-click activations are ignored.
                             if (reason == QSystemTrayIcon::Trigger)
                                 on_click(Click::Left);
                             else if (reason == QSystemTrayIcon::DoubleClick)
                                 on_click(Click::Double);
                         });
    }

    bool Add() override {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        icon_.show();
        // Shows the icon and then reads its visibility back, so an icon the desktop did not accept
        // reports false.
        return icon_.isVisible();
    }
    void Remove() override { icon_.hide(); }
    void SetIcon(int icon_id) override { icon_.setIcon(MonitorIcon(icon_id)); }
    void SetToolTip(const QString& text) override { icon_.setToolTip(text); }
    // QSystemTrayIcon does not take ownership of the menu, which is why the menu stays with the
    // caller.
    void SetMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
    QRect Geometry() const override { return icon_.geometry(); }

  private:
    QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<TrayHost> MakeSystemTray() {
    return std::make_unique<SystemTray>();
}

}  // namespace monitor
