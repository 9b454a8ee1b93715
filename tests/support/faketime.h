#pragma once

#include <filesystem>
#include <string>

namespace stwtest {

// Where the faketime package keeps its preload library; empty when it is not installed.
inline std::string FaketimeLibrary() {
    std::error_code error;
    for (const auto& arch : std::filesystem::directory_iterator("/usr/lib", error)) {
        const std::filesystem::path library = arch.path() / "faketime" / "libfaketime.so.1";
        if (std::filesystem::exists(library, error))
            return library.string();
    }
    return {};
}

}  // namespace stwtest
