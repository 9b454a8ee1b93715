/*
 * Both helpers make the named object in the Published scope and let callers leave out the error
 * pointer.
 */
#include "common/names/shared_objects.h"

namespace common {

std::unique_ptr<platform::NamedEvent> CreateSharedEvent(std::u16string_view name,
                                                        bool initially_set,
                                                        platform::ErrorCode* error) {
    // Takes the place of a null error pointer, so the platform call always has somewhere to write
    // its code.
    platform::ErrorCode ignored = platform::kErrorSuccess;
    return platform::NamedEvent::Create(name, initially_set, platform::ObjectScope::Published,
                                        error ? error : &ignored);
}

std::unique_ptr<platform::NamedMutex> CreateSharedMutex(std::u16string_view name,
                                                        bool initially_owned,
                                                        platform::ErrorCode* error) {
    platform::ErrorCode ignored = platform::kErrorSuccess;
    return platform::NamedMutex::Create(name, initially_owned, platform::ObjectScope::Published,
                                        error ? error : &ignored);
}

}  // namespace common
