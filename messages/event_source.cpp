/*
 * Registers the event source for the machine. An existing key is used as it stands; otherwise the
 * key is created pointing at this library's file, along with the supported event types.
 */
#include "messages/event_source.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace stelltext {
namespace {

// Bit mask of the event types: 1 error, 2 warning and 4 information add up to 7.
constexpr uint32_t kTypesSupported = 7;  // error, warning, information

// The file this code was loaded from: the library whose table holds the event texts.
std::u16string OwnLibraryPath() {
    // Any function of this library serves to locate its file, and an empty path stops
    // registration.
    std::optional<std::string> file =
        platform::SharedLibrary::FileHolding(reinterpret_cast<const void*>(&RegisterEventSource));
    return file ? platform::Utf8ToUtf16(*file) : std::u16string();
}

}  // namespace

bool RegisterEventSource() {
    using platform::registry::Key;
    using platform::registry::Root;
    Key source;
    if (Key::Open(Root::LocalMachine, kEventSourceKey, platform::registry::Access::Read, source) ==
        platform::kErrorSuccess) {
        return true;
    }
    const std::u16string library = OwnLibraryPath();
    // Each step runs only if the one before it succeeded, so an empty path or any failed create or
    // write gives false.
    return !library.empty() &&
           Key::Create(Root::LocalMachine, kEventSourceKey, source) == platform::kErrorSuccess &&
           source.SetString(u"EventMessageFile", library,
                            platform::registry::ValueType::ExpandString) ==
               platform::kErrorSuccess &&
           source.SetDword(u"TypesSupported", kTypesSupported) == platform::kErrorSuccess;
}

}  // namespace stelltext
