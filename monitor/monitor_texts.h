#pragma once

#include <string>
#include <string_view>

#include "messages/message_text.h"

namespace monitor {

// The id's text from the message table, or the fixed text when the table gives none.
std::u16string TextOr(stelltext::MessageId id, std::u16string_view fixed);

}  // namespace monitor
