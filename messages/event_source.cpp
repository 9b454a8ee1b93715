#include "messages/event_source.h"

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/text.h"

namespace stelltext {
namespace {

constexpr uint32_t kTypesSupported = 7;  // error, warning, information

// The file this code was loaded from: the library whose table holds the event texts.
std::u16string OwnLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&RegisterEventSource), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return platform::Utf8ToUtf16(info.dli_fname);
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
    return !library.empty() &&
           Key::Create(Root::LocalMachine, kEventSourceKey, source) == platform::kErrorSuccess &&
           source.SetString(u"EventMessageFile", library,
                            platform::registry::ValueType::ExpandString) ==
               platform::kErrorSuccess &&
           source.SetDword(u"TypesSupported", kTypesSupported) == platform::kErrorSuccess;
}

}  // namespace stelltext
