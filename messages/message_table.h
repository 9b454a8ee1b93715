#pragma once

#include <optional>
#include <string_view>

#include "messages/message_text.h"

namespace stelltext {

// The format of an id in the system's table, final line break included; nullopt for an id that
// is not there or is listed without a text.
std::optional<std::u16string_view> TableText(MessageId id);

}  // namespace stelltext
