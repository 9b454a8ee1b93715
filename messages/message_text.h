#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "messages/message_ids.h"
#include "messages/stelltext_api.h"

// Message ids and their texts for the system's own C++ code. The arguments are typed: a text
// whose inserts do not match them gives the failure text instead of reading the wrong thing.
namespace stelltext {

// Bits 31-30 severity, 29 customer (set for the system's table; clear: a system error code),
// 28 reserved, 27-16 facility, 15-0 code.
using MessageId = uint32_t;

inline constexpr uint32_t kCustomerBit = 0x20000000;
inline constexpr std::u16string_view kFailureText = u"Unable to retrieve error message.";
using msg::kBrandedNameId;

enum class Severity : uint32_t { Success = 0, Informational = 1, Warning = 2, Error = 3 };
inline constexpr Severity SeverityOf(MessageId id) {
    return static_cast<Severity>(id >> 30);
}

// One argument of a text: a wide string for "%N!s!" (and plain "%N"), a signed number for
// "%N!d!".
class MessageArg {
  public:
    MessageArg(std::u16string_view text) : value_(text) {}
    MessageArg(const char16_t* text) : value_(std::u16string_view(text)) {}
    MessageArg(const std::u16string& text) : value_(std::u16string_view(text)) {}
    MessageArg(int32_t number) : value_(number) {}

    const std::u16string_view* text() const { return std::get_if<std::u16string_view>(&value_); }
    const int32_t* number() const { return std::get_if<int32_t>(&value_); }

  private:
    std::variant<std::u16string_view, int32_t> value_;
};

// How string inserts are taken. Texts that go to log files and the event log carry names and
// URLs from certificates and responders: their control characters are replaced, and a line of
// such text cannot begin with "[" (which would read as the start of a log entry).
enum class InsertUse { AsGiven, ForLog };

// The text of an id with its arguments; the failure text when the id has no text or the
// arguments do not fit. An id without the customer bit gives the system's text for that error
// code, never formatted with the arguments.
STELLTEXT_API std::u16string FormatMessageText(MessageId id, std::span<const MessageArg> args,
                                               InsertUse use = InsertUse::AsGiven);

template <class... Args>
std::u16string FormatMessage(MessageId id, const Args&... args) {
    const std::array<MessageArg, sizeof...(Args)> list{MessageArg(args)...};
    return FormatMessageText(id, list);
}

}  // namespace stelltext
