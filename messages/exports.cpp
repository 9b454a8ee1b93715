// The C exports: thin shims that read the caller's argument list by the types the text's inserts
// name and hand it to the typed C++ functions.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/class_log.h"
#include "messages/log_file.h"
#include "messages/logging_state.h"
#include "messages/message_box.h"
#include "messages/message_format.h"
#include "messages/message_table.h"
#include "messages/message_text.h"
#include "messages/outside_text.h"
#include "messages/stelltext.h"
#include "platform/text.h"

namespace {

using stelltext::MessageArg;

// The arguments the text of `id` takes, read from the list in insert order. An empty list when
// the text takes none, or when its inserts cannot be walked safely or a string is NULL, which
// then gives the failure text. System error texts take no arguments.
std::vector<MessageArg> ReadArgs(uint32_t id, va_list args) {
    if ((id & stelltext::kCustomerBit) == 0)
        return {};
    const auto format = stelltext::TableText(id);
    if (!format)
        return {};
    const auto pieces = stelltext::ParseFormat(*format);
    if (!pieces)
        return {};
    const auto signature = stelltext::InsertSignature(*pieces);
    if (!signature)
        return {};
    std::vector<MessageArg> list;
    for (const stelltext::InsertType type : *signature) {
        if (type == stelltext::InsertType::Number) {
            list.emplace_back(static_cast<int32_t>(va_arg(args, int)));
            continue;
        }
        const char16_t* text = va_arg(args, const char16_t*);
        if (text == nullptr)
            return {};
        list.emplace_back(text);
    }
    return list;
}

char16_t* NewText(std::u16string_view text, uint32_t* length) {
    auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
    text.copy(buffer.get(), text.size());
    buffer[text.size()] = u'\0';
    if (length != nullptr)
        *length = static_cast<uint32_t>(text.size());
    return buffer.release();  // owned by the caller until DeleteUIMessage
}

std::u16string_view OrEmpty(const char16_t* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace

extern "C" {

int InitializeLogging(void) {
    return stelltext::StartLogging() ? 1 : 0;
}

void TeardownLogging(void) {
    stelltext::StopLogging();
}

char16_t* CreateUIMessage(uint32_t id, uint32_t* length, ...) {
    va_list args;
    va_start(args, length);
    const std::vector<MessageArg> list = ReadArgs(id, args);
    va_end(args);
    return NewText(stelltext::FormatMessageText(id, list), length);
}

void DeleteUIMessage(char16_t* text) {
    std::unique_ptr<char16_t[]> owned(text);
}

StwkDebugLogCallback SetDebugLogCallback(StwkDebugLogCallback callback) {
    return stelltext::ReplaceDebugCallback(callback);
}

uint32_t DoLogMessage(uint32_t message_class, uint32_t id, const char16_t* folder,
                      uint32_t max_log_size_kb, uint32_t logging_switch, va_list args) {
    if (logging_switch == 0)
        return 0;
    const std::vector<MessageArg> list = ReadArgs(id, args);
    return stelltext::LogMessageText(message_class, id, OrEmpty(folder), max_log_size_kb,
                                     logging_switch, list);
}

uint32_t LogMessage(uint32_t message_class, uint32_t id, const char16_t* folder,
                    uint32_t max_log_size_kb, uint32_t logging_switch, ...) {
    va_list args;
    va_start(args, logging_switch);
    const uint32_t result =
        DoLogMessage(message_class, id, folder, max_log_size_kb, logging_switch, args);
    va_end(args);
    return result;
}

int TWMessageBox(uint32_t caption_id, uint32_t text_id, uint32_t flags, ...) {
    va_list args;
    va_start(args, flags);
    const std::vector<MessageArg> list = ReadArgs(text_id, args);
    va_end(args);
    return stelltext::ShowMessageBox(caption_id, text_id, flags, list);
}

void LogMessageToConsole(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    const std::vector<MessageArg> list = ReadArgs(id, args);
    va_end(args);
    const std::string text = platform::Utf16ToUtf8(stelltext::FormatMessageText(id, list));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void LogMessageToFile(uint32_t message_class, const char16_t* text, const char16_t* folder,
                      uint32_t max_log_size_kb) {
    if (!stelltext::LoggingStarted())
        return;
    stelltext::WriteLogEntry(message_class, stelltext::WithoutControls(OrEmpty(text)),
                             OrEmpty(folder), max_log_size_kb);
}

void LogMessageToEventLog(uint32_t message_class, uint16_t event_type, const char16_t* text) {
    stelltext::ReportClassEvent(message_class, event_type, OrEmpty(text));
}

int TestDirForWriting(const char16_t* folder) {
    return stelltext::DirectoryAcceptsFiles(OrEmpty(folder)) ? 1 : 0;
}

char16_t* GetBrandedName(void) {
    return NewText(stelltext::FormatMessageText(stelltext::kBrandedNameId, {}), nullptr);
}

}  // extern "C"

// Set up when a program loads the library; the state is released with the library's statics.
__attribute__((constructor)) static void LoadLibraryState() {
    InitializeLogging();
}
