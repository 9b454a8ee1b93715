/*
 * Fetches a message-table text, falling back to a fixed string when it is empty or the failure
 * text.
 */
#include "monitor/monitor_texts.h"

namespace monitor {

std::u16string TextOr(stelltext::MessageId id, std::u16string_view fixed) {
    std::u16string text = stelltext::FormatMessageText(id, {});
    return text.empty() || text == stelltext::kFailureText ? std::u16string(fixed) : text;
}

}  // namespace monitor
