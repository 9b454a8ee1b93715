#pragma once

#include <functional>
#include <memory>

#include <QRect>
#include <QString>

class QMenu;

// The monitor's icon in the desktop's notification area, behind a small interface: tests that
// run without a tray host put a fake in its place.
namespace monitor {

class TrayHost {
  public:
    enum class Click { Left, Double };

    virtual ~TrayHost() = default;
    // Shows the icon; false when the desktop has no notification area.
    virtual bool Add() = 0;
    virtual void Remove() = 0;
    virtual void SetIcon(int icon_id) = 0;
    virtual void SetToolTip(const QString& text) = 0;
    // Shown on a right click; the menu stays the caller's.
    virtual void SetMenu(QMenu* menu) = 0;
    // Where the icon is on the screen; empty when unknown.
    virtual QRect Geometry() const = 0;

    // Left clicks and double clicks on the icon.
    std::function<void(Click)> on_click;
};

// The desktop's own notification area (it comes back by itself when the tray host restarts).
std::unique_ptr<TrayHost> MakeSystemTray();

}  // namespace monitor
