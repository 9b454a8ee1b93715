/*
 * Builds the tray menu once. AddItem gives each action its TrayMenuItem number as object name. The
 * five log actions sit in a "Logs" submenu, in the same order as kLogItemClasses. SetState later
 * rewrites only the toggle item and the log items.
 */
#include "monitor/tray_menu.h"

#include <QAction>

#include "desktop/qt_text.h"

namespace monitor {
namespace {

QAction* AddItem(QMenu* menu, TrayMenuItem item, const QString& text) {
    QAction* action = menu->addAction(text);
    // The object name is the decimal item number, e.g. "32786" for the history item.
    action->setObjectName(QString::number(item));
    return action;
}

}  // namespace

TrayMenu::TrayMenu() {
    setObjectName("129");
    history_ = AddItem(this, kItemHistory, QStringLiteral("Notification History"));
    // The history item is the menu's default action.
    setDefaultAction(history_);
    addSeparator();
    toggle_system_ = AddItem(this, kItemToggleSystem, QStringLiteral("Disable System"));
    console_ = AddItem(this, kItemConsole, QStringLiteral("Management Console"));
    QMenu* logs = addMenu(QStringLiteral("Logs"));
    logs->setObjectName("Logs");
    const char* log_texts[] = {"Good Responses", "Revoked Responses", "Unknown Responses", "Errors",
                               "Debug Log"};
    // Log items are numbered upwards from kItemLogGood: i = 2 gives 32783, kItemLogUnknown.
    // log_texts must keep the same order.
    for (size_t i = 0; i < kLogItemCount; ++i) {
        logs_[i] = AddItem(logs, static_cast<TrayMenuItem>(kItemLogGood + static_cast<int>(i)),
                           QString::fromLatin1(log_texts[i]));
    }
    addSeparator();
    about_ = AddItem(this, kItemAbout, QStringLiteral("About"));
    exit_ = AddItem(this, kItemExit, QStringLiteral("Exit"));
}

void TrayMenu::SetState(const TrayMenuState& state) {
    // Replaces the constructor's placeholder text with the text SetState is given.
    toggle_system_->setText(desktop::ToQString(state.toggle_text));
    toggle_system_->setEnabled(state.toggle_enabled);
    for (size_t i = 0; i < kLogItemCount; ++i)
        logs_[i]->setEnabled(state.log_enabled[i]);
}

}  // namespace monitor
