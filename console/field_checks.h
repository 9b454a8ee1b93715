#pragma once

#include <cstdint>
#include <functional>

#include "console/number_checks.h"

class QLineEdit;
class QString;

namespace console {

class TabHost;

// A number field's check: an accepted number is shown rounded; anything else brings the field's
// tab to the front, says why in an "Invalid Entry" box, puts the stored value (`stored`, the
// library's getter) back into the field and gives it the focus. True when accepted, and for a
// greyed field, which the user cannot mend. While one refusal's box is open, every other check
// refuses without a box of its own.
bool CheckNumberField(QLineEdit* field, const NumberFieldRule& rule, int32_t (*stored)(),
                      TabHost& host);

// A custom folder's check before settings are applied: false, with `message` in an "Invalid
// Value" box and `tab` in front, when the custom location is chosen and `folder` is blank.
bool CheckCustomFolder(bool custom, const QString& folder, TabIndex tab, const char* message,
                       TabHost& host);

// Runs `check` whenever the field has lost the focus to another control of its window (not when
// the window lost the focus to another window), once the focus has moved.
void OnLeavingField(QLineEdit* field, std::function<void()> check);

}  // namespace console
