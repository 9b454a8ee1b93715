#pragma once

#include <string>

#include "common/settings/load_result.h"

// Why a scope's stored settings could not be read, in words for the person at the console: what
// was found, and what they can do about it.
namespace stellcon {

std::u16string LoadErrorText(const settings::LoadResult& result);

// Root has no user settings of its own to edit.
std::u16string NoUserSettingsOfRootText();

}  // namespace stellcon
