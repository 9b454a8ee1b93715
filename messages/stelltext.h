#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "messages/stelltext_api.h"

// The thirteen C exports of the stelltext library, bound by name (their historical ordinals are
// given for reference). Texts are UTF-16 and NUL-terminated; arguments after the fixed ones are
// wide strings (const char16_t*) for "%N!s!" inserts and ints for "%N!d!" inserts, in insert
// order. New C++ code uses the typed functions of message_text.h, class_log.h and message_box.h.
extern "C" {

// Receives every logged message; one that went to a log file while that file is still locked, so
// that the calls come in the order of the file's entries. Calls of one process never overlap.
typedef void (*StwkDebugLogCallback)(uint32_t message_class, const char16_t* text);

// 1: sets logging up and registers the event source; 1 when the source is ready.
STELLTEXT_API int InitializeLogging(void);
// 2: ends logging (nothing is logged until it is set up again) and deregisters the source.
STELLTEXT_API void TeardownLogging(void);
// 3: a new text, freed with DeleteUIMessage; *length (when given) excludes the terminator.
STELLTEXT_API char16_t* CreateUIMessage(uint32_t id, uint32_t* length, ...);
// 4: frees a text of this library; NULL is ignored.
STELLTEXT_API void DeleteUIMessage(char16_t* text);
// 5: sets (or with NULL clears) the debug callback and returns it.
STELLTEXT_API StwkDebugLogCallback SetDebugLogCallback(StwkDebugLogCallback callback);
// 6 and 7: log an id by class as the switch says (bit 0 file, bit 1 event log); non-zero when
// logged, 0 for switch 0, while logging is not set up, or when another writer kept the log file
// locked for more than 10 ms. Each log file is its own lock, held by its owner's writers only.
STELLTEXT_API uint32_t LogMessage(uint32_t message_class, uint32_t id, const char16_t* folder,
                                  uint32_t max_log_size_kb, uint32_t logging_switch, ...);
STELLTEXT_API uint32_t DoLogMessage(uint32_t message_class, uint32_t id, const char16_t* folder,
                                    uint32_t max_log_size_kb, uint32_t logging_switch,
                                    va_list args);
// 8: a message box with the caption id's and the text id's texts; the button pressed.
STELLTEXT_API int TWMessageBox(uint32_t caption_id, uint32_t text_id, uint32_t flags, ...);
// 9: the formatted text on standard output.
STELLTEXT_API void LogMessageToConsole(uint32_t id, ...);
// 10: one entry in the class's log file, under that file's lock.
STELLTEXT_API void LogMessageToFile(uint32_t message_class, const char16_t* text,
                                    const char16_t* folder, uint32_t max_log_size_kb);
// 11: one event with the class's event id (event types 0 success, 1 error, 2 warning, 4
// information); nothing when no event source is registered.
STELLTEXT_API void LogMessageToEventLog(uint32_t message_class, uint16_t event_type,
                                        const char16_t* text);
// 12: non-zero when a new file can be created in the folder.
STELLTEXT_API int TestDirForWriting(const char16_t* folder);
// 13: the branded product name with its final line break; freed with DeleteUIMessage.
STELLTEXT_API char16_t* GetBrandedName(void);
}
