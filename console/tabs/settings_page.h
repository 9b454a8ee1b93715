#pragma once

#include <cstdint>

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>

#include "console/library_calls.h"
#include "console/number_checks.h"

namespace console {

// A tab that edits part of the working copy. The main window runs each step on every tab: it
// clears and loads them when a scope has been loaded, checks them all before it saves any, and
// then has each save its own controls into the working copy.
class SettingsPage {
  public:
    // The controls' empty state, before a load.
    virtual void ClearSettings() = 0;
    // Fills the controls from the working copy.
    virtual void LoadSettings() = 0;
    // Before anything is written: false, with the reason shown on this tab, when a value cannot
    // be saved. A control the user cannot change is not checked: its stored value stays.
    virtual bool CheckSettings() { return true; }
    // Writes the controls into the working copy.
    virtual void SaveSettings() = 0;

  protected:
    ~SettingsPage() = default;
};

// How controls show the working copy's values and give them back: Booleans come as 1 or 0 and
// go as -1 or 0; numbers are decimal texts.
inline void ShowFlag(QAbstractButton* box, int32_t value) {
    box->setChecked(value != 0);
}

inline int32_t FlagOf(const QAbstractButton* box) {
    return LibraryFlag(box->isChecked());
}

inline void ShowNumber(QLineEdit* field, int32_t value) {
    field->setText(QString::number(value));
}

inline int32_t NumberOf(const QLineEdit* field) {
    return LeadingNumber(field->text());
}

}  // namespace console
