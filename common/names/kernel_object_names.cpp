/*
 * Builds the names of shared objects by joining fixed parts with the caller's strings. Backslashes
 * in users, bases and pipe paths become dots. For example, the pipe path \\.\pipe\x gives the
 * ready event Global\....pipe.x-ready.
 */
#include "common/names/kernel_object_names.h"

#include <cstdio>

#include "platform/text.h"

namespace common {
namespace {

constexpr std::u16string_view kGlobalPrefix = u"Global\\";

std::u16string Dotted(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c == u'\\') {
            c = u'.';
        }
    }
    return out;
}

// With ten_digits, numbers are padded with zeros (42 becomes 0000000042). The 16-byte buffer holds
// any int.
std::u16string Decimal(int number, bool ten_digits) {
    char digits[16];
    if (ten_digits) {
        std::snprintf(digits, sizeof digits, "%010d", number);
    } else {
        std::snprintf(digits, sizeof digits, "%d", number);
    }
    return platform::ToU16(digits);
}

}  // namespace

std::u16string MakeKernelObjectName(KernelObjectKind kind, std::u16string_view base,
                                    std::u16string_view user, int number) {
    std::u16string name(kGlobalPrefix);
    name += kind == KernelObjectKind::Mutex ? u"stwk-mutex-" : u"stwk-event-";
    name += Dotted(base);
    name += Dotted(user);
    // Any number other than kNoNumber is appended, including other negative values.
    if (number != kNoNumber) {
        name += Decimal(number, true);
    }
    return name;
}

std::optional<std::u16string> MakeReadyEventName(std::u16string_view pipe_path) {
    if (pipe_path.empty()) {
        return std::nullopt;
    }
    return std::u16string(kGlobalPrefix) + Dotted(pipe_path) + u"-ready";
}

std::optional<std::u16string> MakePickupEventName(std::u16string_view user, int session_id) {
    if (user.empty()) {
        return std::nullopt;
    }
    // The session id is not padded: session 3 gives user-3-pickup-notifications after the prefix.
    return std::u16string(kGlobalPrefix) + Dotted(user) + u"-" + Decimal(session_id, false) +
           u"-pickup-notifications";
}

std::optional<std::u16string> MakeEventMutexName(std::u16string_view prefix) {
    if (prefix.empty()) {
        return std::nullopt;
    }
    // The prefix is used unchanged, with no dots substituted.
    return std::u16string(kGlobalPrefix) + std::u16string(prefix) + u"-event-mutex";
}

std::optional<std::u16string> MakePipePath(std::u16string_view channel) {
    if (channel.empty()) {
        return std::nullopt;
    }
    // The channel is appended unchanged, backslashes included.
    return u"\\\\.\\pipe\\" + std::u16string(channel);
}

}  // namespace common
