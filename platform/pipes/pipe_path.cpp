/*
 * Turns a "\\.\pipe\" name into the path of its socket under the runtime pipe folder, and refuses
 * names that could leave that folder or not fit a socket address.
 */
#include "platform/pipes/pipe_path.h"

#include <sys/un.h>

#include "platform/folders.h"
#include "platform/text.h"

namespace platform {

std::filesystem::path PipeFolder() {
    return RuntimeDir() / "pipe";
}

std::optional<std::filesystem::path> PipeSocketPath(std::u16string_view pipe_path,
                                                    ErrorCode* error) {
    *error = kErrorBadPathname;
    // The prefix is matched without regard to case. A name of only the prefix fails here, so an
    // empty channel name never gets through.
    if (pipe_path.size() <= kPipePathPrefix.size() ||
        !EqualsIgnoreCase(pipe_path.substr(0, kPipePathPrefix.size()), kPipePathPrefix)) {
        return std::nullopt;
    }
    std::string name = Utf16ToUtf8(pipe_path.substr(kPipePathPrefix.size()));
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // For example, "a\b" becomes the file "a.b".
    for (char& c : name) {
        if (c == '\\')
            c = '.';
    }
    auto path = PipeFolder() / name;
    // The path must be shorter than sun_path so that its terminating NUL still fits.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    *error = kErrorSuccess;
    return path;
}

}  // namespace platform
