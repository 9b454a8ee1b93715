#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "console/libstellcon/stellcon.h"
#include "desktop/support_library.h"

// The console's calls into its support library libstellcon.so, which it loads by name at the
// first call and whose functions it binds one by one at their first use (the header's
// declarations give each function's type; nothing is linked). A call reads
//   STELLCON(GetSocketTimeout)()
namespace console {

inline constexpr char kSupportLibraryFile[] = "libstellcon.so";

desktop::SupportLibrary& StellconLibrary();

template <class Function>
Function BoundFunction(const char* name) {
    return reinterpret_cast<Function>(StellconLibrary().Function(name));
}

// Booleans handed to the library.
constexpr int32_t LibraryFlag(bool on) {
    return on ? -1 : 0;
}

// What the console reads of a result: its low 16 bits, signed.
constexpr int16_t Low16(int32_t result) {
    return static_cast<int16_t>(static_cast<uint16_t>(result & 0xFFFF));
}

constexpr bool Succeeded(int32_t result) {
    return Low16(result) != 0;
}

using StringGetter = int32_t (*)(char16_t*);

// A buffer the library filled: the UTF-16 text up to its first NUL or the buffer's end.
QString FromWideBuffer(const std::u16string& buffer);

// A string getter's first call: the value's length in units with its NUL (0 or less: none).
int32_t TextLength(StringGetter getter);
// Its second call, with a zero-filled buffer of `length` units; empty for a length of 0 or less.
QString ReadText(StringGetter getter, int32_t length);
// Both calls.
QString ReadText(StringGetter getter);

// Texts handed to the library.
std::string LibraryText(const QString& text);

// The receiver of the library's callbacks while one enumeration runs: the callbacks are plain
// functions without a context of their own.
template <class Receiver>
class CallbackReceiver {
  public:
    explicit CallbackReceiver(Receiver* receiver) : previous_(current_) { current_ = receiver; }
    ~CallbackReceiver() { current_ = previous_; }
    CallbackReceiver(const CallbackReceiver&) = delete;
    CallbackReceiver& operator=(const CallbackReceiver&) = delete;

    static Receiver* Current() { return current_; }

  private:
    Receiver* previous_;
    static inline Receiver* current_ = nullptr;
};

}  // namespace console

#define STELLCON(Name) (::console::BoundFunction<decltype(&::Name)>(#Name))
