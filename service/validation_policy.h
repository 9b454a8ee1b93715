#pragma once

#include "common/settings/settings_snapshot.h"
#include "engine/validation/validation_context.h"

// The validation policy a request runs under, read from its user's settings snapshot.
namespace service {

engine::ValidationContext BuildValidationContext(const settings::SettingsSnapshot& settings);

}  // namespace service
