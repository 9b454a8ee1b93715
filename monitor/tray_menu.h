#pragma once

#include <array>

#include <QMenu>

#include "monitor/tray_menu_state.h"

class QAction;

// The tray icon's menu: its items, each named by its menu number as tests and the tables find
// it, and their state for the moment it shows. Who acts on an item connects to its action.
namespace monitor {

// The menu's items by their numbers (the actions' object names).
enum TrayMenuItem : int {
    kItemLogGood = 32781,
    kItemLogRevoked = 32782,
    kItemLogUnknown = 32783,
    kItemLogErrors = 32784,
    kItemLogDebug = 32785,
    kItemHistory = 32786,
    kItemToggleSystem = 32787,
    kItemConsole = 32788,
    kItemExit = 32789,
    kItemAbout = 57664,
};

class TrayMenu : public QMenu {
  public:
    TrayMenu();

    // The items as the state says, set before the menu shows.
    void SetState(const TrayMenuState& state);

    QAction* history() const { return history_; }
    QAction* toggle_system() const { return toggle_system_; }
    QAction* console() const { return console_; }
    // In the order of kLogItemClasses.
    const std::array<QAction*, kLogItemCount>& logs() const { return logs_; }
    QAction* about() const { return about_; }
    QAction* exit() const { return exit_; }

  private:
    QAction* history_ = nullptr;
    QAction* toggle_system_ = nullptr;
    QAction* console_ = nullptr;
    std::array<QAction*, kLogItemCount> logs_{};
    QAction* about_ = nullptr;
    QAction* exit_ = nullptr;
};

}  // namespace monitor
