#pragma once

#include <memory>

#include <QString>

#include "monitor/tray_host.h"

// The tray icon where no tray host runs (the offscreen tests): remembers what it was told.
namespace stwtest {

class FakeTray : public monitor::TrayHost {
  public:
    bool Add() override {
        shown = true;
        return true;
    }
    void Remove() override { shown = false; }
    void SetIcon(int id) override { icon = id; }
    void SetToolTip(const QString& text) override { tooltip = text; }
    void SetMenu(QMenu* m) override { menu = m; }
    QRect Geometry() const override { return {}; }

    bool shown = false;
    int icon = 0;
    QString tooltip;
    QMenu* menu = nullptr;
};

}  // namespace stwtest
