/*
 * Hands a log message to the messages library, turning each argument into an insert in its own
 * order: numbers as they are, strings converted from UTF-8 to UTF-16.
 */
#include "engine/validation/stelltext_log.h"

#include "messages/class_log.h"
#include "platform/text.h"

namespace engine {

StelltextLog& StelltextLog::Instance() {
    static StelltextLog log;
    return log;
}

void StelltextLog::Write(uint32_t message_class, uint32_t id, const std::u16string& folder,
                         uint32_t max_log_size_kb, uint32_t logging_switch,
                         const std::vector<LogArgument>& arguments) {
    if (logging_switch == 0)
        return;
    // All UTF-16 strings are made first in a reserved vector that never grows afterwards, so the
    // views taken into it below stay valid.
    std::vector<std::u16string> texts;
    texts.reserve(arguments.size());
    for (const LogArgument& argument : arguments) {
        if (const auto* text = std::get_if<std::string>(&argument))
            texts.push_back(platform::Utf8ToUtf16(*text));
    }
    std::vector<stelltext::MessageArg> inserts;
    size_t next_text = 0;
    for (const LogArgument& argument : arguments) {
        if (const auto* number = std::get_if<int32_t>(&argument))
            inserts.emplace_back(*number);
        else
            inserts.emplace_back(std::u16string_view(texts[next_text++]));
    }
    stelltext::LogMessageText(message_class, id, folder, max_log_size_kb, logging_switch, inserts);
}

}  // namespace engine
