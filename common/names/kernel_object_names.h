#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every program builds the names of the shared mutexes, events and pipes with these helpers, so
// that each side finds the other's object. All names live in the global namespace.
namespace common {

enum class KernelObjectKind { Mutex, Event };

// Passed as `number` when the name carries no number.
inline constexpr int kNoNumber = -1;

// "Global\" + "stwk-mutex-" or "stwk-event-" + base + user (backslashes of both turned into dots)
// + the number as ten digits with leading zeros unless it is kNoNumber.
std::u16string MakeKernelObjectName(KernelObjectKind kind, std::u16string_view base,
                                    std::u16string_view user, int number);
// "Global\" + the pipe path with backslashes turned into dots + "-ready"; none for an empty path.
std::optional<std::u16string> MakeReadyEventName(std::u16string_view pipe_path);
// "Global\" + user (dotted) + "-" + session + "-pickup-notifications"; none for an empty user.
std::optional<std::u16string> MakePickupEventName(std::u16string_view user, int session_id);
// "Global\" + prefix as given + "-event-mutex"; callers pass the whole pickup-event name, so the
// result starts with "Global\Global\". None for an empty prefix.
std::optional<std::u16string> MakeEventMutexName(std::u16string_view prefix);
// "\\.\pipe\" + channel; none for an empty channel.
std::optional<std::u16string> MakePipePath(std::u16string_view channel);

}  // namespace common
