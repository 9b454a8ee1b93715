/*
 * Builds the text of a message id: system error codes take the platform's error text, and other
 * ids are looked up in the table, parsed and filled in from the arguments piece by piece.
 */
#include "messages/message_text.h"

#include "messages/message_format.h"
#include "messages/message_table.h"
#include "messages/outside_text.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace stelltext {

std::u16string FormatMessageText(MessageId id, std::span<const MessageArg> args, InsertUse use) {
    // System texts are taken as they are: a caller's arguments never reach them.
    if ((id & kCustomerBit) == 0)
        return platform::Utf8ToUtf16(platform::ErrorText(id)) + u"\r\n";
    const auto format = TableText(id);
    if (!format)
        return std::u16string(kFailureText);
    const auto pieces = ParseFormat(*format);
    if (!pieces)
        return std::u16string(kFailureText);
    std::u16string out;
    for (const FormatPiece& piece : *pieces) {
        if (piece.index == 0) {
            out += piece.literal;
            continue;
        }
        // An insert past the given arguments, or one whose argument holds the other kind, gives
        // the failure text rather than a partial one.
        const size_t slot = static_cast<size_t>(piece.index - 1);
        if (slot >= args.size())
            return std::u16string(kFailureText);
        const MessageArg& arg = args[slot];
        if (piece.type == InsertType::Number) {
            if (arg.number() == nullptr)
                return std::u16string(kFailureText);
            out += platform::ToU16(std::to_string(*arg.number()));
        } else {
            if (arg.text() == nullptr)
                return std::u16string(kFailureText);
            // ForLog sends text inserts through AppendOutsideText; AsGiven appends them unchanged.
            if (use == InsertUse::ForLog)
                AppendOutsideText(out, *arg.text());
            else
                out += *arg.text();
        }
    }
    return out;
}

}  // namespace stelltext
