// Calls the functions of a libstellcon.so as a front end does (dlopen, dlsym by name), one call
// an argument, and prints each answer on a line of its own:
//   Name          int32_t Name(void)                    -> "Name=<result>"
//   Name#<n>      int32_t Name(int32_t n)               -> "Name=<result>"
//   Name:<text>   int32_t Name(const char* text)        -> "Name=<result>"
//   Name?         a string getter, by its two calls      -> "Name=<text>" or "Name=(none)"
// It stops with exit code 2 at a function the library does not export.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using NoArgument = int32_t (*)(void);
using NumberArgument = int32_t (*)(int32_t);
using TextArgument = int32_t (*)(const char*);
using StringGetter = int32_t (*)(char16_t*);

int Call(void* library, const std::string& call) {
    const size_t mark = call.find_first_of("#:?");
    const std::string name = call.substr(0, mark);
    void* function = dlsym(library, name.c_str());
    if (function == nullptr) {
        std::fprintf(stderr, "%s is not exported\n", name.c_str());
        return 2;
    }
    std::string answer;
    if (mark == std::string::npos) {
        answer = std::to_string(reinterpret_cast<NoArgument>(function)());
    } else if (call[mark] == '#') {
        const auto number = static_cast<int32_t>(std::strtol(call.c_str() + mark + 1, nullptr, 10));
        answer = std::to_string(reinterpret_cast<NumberArgument>(function)(number));
    } else if (call[mark] == ':') {
        answer = std::to_string(reinterpret_cast<TextArgument>(function)(call.c_str() + mark + 1));
    } else {
        const auto getter = reinterpret_cast<StringGetter>(function);
        const int32_t length = getter(nullptr);
        if (length <= 0) {
            answer = "(none)";
        } else {
            std::vector<char16_t> buffer(static_cast<size_t>(length), u'\0');
            getter(buffer.data());
            answer = platform::Utf16ToUtf8(platform::UpToNul({buffer.data(), buffer.size()}));
        }
    }
    std::printf("%s=%s\n", name.c_str(), answer.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stellcon_driver LIBRARY CALL...\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (int failed = Call(library, argv[i]))
            return failed;
    }
    std::fflush(stdout);
    return 0;
}
