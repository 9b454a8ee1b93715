#pragma once

#include <cstdint>

#include "desktop/support_library.h"
#include "probe/libstellprobe/stellprobe.h"

// The tool's calls into its support library libstellprobe.so, loaded by name at the first call,
// each function bound at its first use (nothing is linked). A call reads
//   STELLPROBE(IsOnlyServer)()
namespace probe {

inline constexpr char kSupportLibraryFile[] = "libstellprobe.so";
// The program's title, as its boxes show it.
inline constexpr char kProgramTitle[] = "stellprobe";

desktop::SupportLibrary& StellprobeLibrary();

template <class Function>
Function BoundFunction(const char* name) {
    return reinterpret_cast<Function>(StellprobeLibrary().Function(name));
}

// What the tool reads of a result: its low 16 bits.
constexpr bool Succeeded(int32_t result) {
    return (result & 0xFFFF) != 0;
}

}  // namespace probe

#define STELLPROBE(Name) (::probe::BoundFunction<decltype(&::Name)>(#Name))
