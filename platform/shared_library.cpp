/*
 * Wraps dlopen handles. Open loads a library, and the resulting object owns its handle, closing it
 * in the destructor or when assigned over. Moves hand the handle on and leave the source empty,
 * and an empty object's Symbol answers nullptr.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

std::optional<SharedLibrary> SharedLibrary::Open(const std::string& path, bool keep_mapped,
                                                 std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keep_mapped ? RTLD_NODELETE : 0));
    if (handle == nullptr) {
        const char* error = dlerror();
        *why = error != nullptr ? error : path + ": cannot be loaded";
        return std::nullopt;
    }
    return SharedLibrary(handle);
}

std::optional<std::string> SharedLibrary::FileHolding(const void* address) {
    Dl_info info{};
    // dladdr returns 0 for an address in no loaded object.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return std::nullopt;
    return std::string(info.dli_fname);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace platform
