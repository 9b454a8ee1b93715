#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "messages/message_text.h"
#include "messages/stelltext_api.h"

// Message boxes for code that has no window of its own. A graphical program installs a handler
// that shows the box; without one (services, and every program the provider is loaded into) the
// caption and text go to standard error and the box answers with its negative button at once.
namespace stelltext {

// The button sets and results of the message-box flags, with their Windows values.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
inline constexpr uint32_t kMbTypeMask = 0xF;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTryAgain = 10;
inline constexpr int kIdContinue = 11;

// Shows the box and returns the button pressed.
using MessageBoxHandler =
    std::function<int(std::u16string_view caption, std::u16string_view text, uint32_t flags)>;

// Replaces the process's handler; an empty one restores the standard-error fallback.
STELLTEXT_API void SetMessageBoxHandler(MessageBoxHandler handler);

// The negative button of the flags' button set; 0 for a set that does not exist.
STELLTEXT_API int NegativeButton(uint32_t flags);

// The caption is the caption id's text without arguments, the body the text id's text with them.
STELLTEXT_API int ShowMessageBox(MessageId caption_id, MessageId text_id, uint32_t flags,
                                 std::span<const MessageArg> args);

}  // namespace stelltext
