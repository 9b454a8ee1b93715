/*
 * Keeps, per thread and per getter name, the length reported by the last NULL call, and caps every
 * buffer copy to that length.
 */
#include "console/libstellcon/string_getter.h"

#include <algorithm>
#include <map>
#include <string>

#include "console/libstellcon/cert_records.h"

namespace stellcon {

int32_t AnswerStringGetter(std::string_view getter, std::u16string_view value, char16_t* buffer) {
    thread_local std::map<std::string, int32_t, std::less<>> reported;
    const int32_t length = TextLength(value);
    if (buffer == nullptr) {
        reported.insert_or_assign(std::string(getter), length);
        return length;
    }
    auto room = reported.find(getter);
    // Without a positive report (no earlier NULL call, or a 0 reported for an empty value) nothing
    // is written, since not even the NUL is known to fit.
    if (room == reported.end() || room->second <= 0)
        return length;
    // Example: 6 was reported and the value has since grown to 9 units, so count = min(9, 5) = 5;
    // five units and a NUL are written and the new length 10 is returned.
    const size_t count = std::min(value.size(), static_cast<size_t>(room->second - 1));
    std::copy_n(value.data(), count, buffer);
    buffer[count] = u'\0';
    return length;
}

}  // namespace stellcon
