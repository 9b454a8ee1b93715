#include "messages/message_table.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace stelltext {
namespace {

struct TableEntry {
    uint32_t id;
    const char16_t* text;  // nullptr: listed without a text
};

// Sorted by id by the generator.
constexpr TableEntry kTable[] = {
#include "messages/message_table_data.inc"
};

}  // namespace

std::optional<std::u16string_view> TableText(MessageId id) {
    const auto* entry =
        std::lower_bound(std::begin(kTable), std::end(kTable), id,
                         [](const TableEntry& e, MessageId key) { return e.id < key; });
    if (entry == std::end(kTable) || entry->id != id || entry->text == nullptr)
        return std::nullopt;
    return std::u16string_view(entry->text);
}

}  // namespace stelltext
