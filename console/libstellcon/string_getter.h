#pragma once

#include <cstdint>
#include <string_view>

// The string getters of the console's C interface: called with NULL they report the value's
// length in UTF-16 units with its NUL (0 for no value or an empty one); called with a buffer
// they copy the value, NUL-terminated, into at most as many units as the last NULL call of that
// getter on this thread reported, so that a value changed in between never overruns the
// caller's buffer. A buffer call without such a report writes nothing.
namespace stellcon {

int32_t AnswerStringGetter(std::string_view getter, std::u16string_view value, char16_t* buffer);

}  // namespace stellcon
