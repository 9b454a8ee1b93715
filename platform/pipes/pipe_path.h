#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/win_error.h"

// Where the system's named pipes live: Unix stream sockets in <root>/run/stellwick/pipe/, a
// folder that only root (or the owner of a private root) may write, so no user can put a
// socket of their own under a channel's name.
namespace platform {

inline constexpr std::u16string_view kPipePathPrefix = u"\\\\.\\pipe\\";

std::filesystem::path PipeFolder();

// "\\.\pipe\stwk-capi-channel" -> <root>/run/stellwick/pipe/stwk-capi-channel. Backslashes in
// the channel name become dots. nullopt (kErrorBadPathname) for another prefix, an empty name,
// '/', a NUL, "." or ".." or a path too long for a socket address.
std::optional<std::filesystem::path> PipeSocketPath(std::u16string_view pipe_path,
                                                    ErrorCode* error);

}  // namespace platform
