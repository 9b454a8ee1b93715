#pragma once

#include "console/console_mode.h"

class QWidget;

namespace console {

// What the tabs use of the main window.
class TabHost {
  public:
    // The changed mark: enables btnApply, the window's only sign of unsaved changes.
    virtual void MarkChanged() = 0;
    virtual bool Changed() const = 0;
    // Puts the mark back as it was before a pick that the user then cancelled.
    virtual void RestoreChanged(bool changed) = 0;
    // True from the first step of clearing the controls to the last step of loading a scope.
    // Reactions to control changes then only set states of controls: they neither read nor
    // write the library's working copy and open no dialog.
    virtual bool LoadingSettings() const = 0;
    // The main window is on the screen (it is not during the start-up's first load).
    virtual bool WindowShown() const = 0;
    virtual void ShowTab(TabIndex tab) = 0;
    // The owner of the console's dialogs and boxes.
    virtual QWidget* Owner() = 0;

  protected:
    ~TabHost() = default;
};

}  // namespace console
