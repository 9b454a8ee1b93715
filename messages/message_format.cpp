/*
 * Turns a message format into literal runs and argument inserts, then derives the type of each
 * argument from those inserts. ParseFormat walks the format once, gathering literal characters
 * until an insert closes the run; InsertSignature then checks the pieces it returns.
 */
#include "messages/message_format.h"

namespace stelltext {
namespace {

constexpr int kMaxInsert = 99;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

std::optional<std::vector<FormatPiece>> ParseFormat(std::u16string_view format) {
    std::vector<FormatPiece> pieces;
    std::u16string literal;
    // Adjacent literals merge into one piece, and an empty run makes no piece.
    auto flush = [&] {
        if (!literal.empty())
            pieces.push_back(FormatPiece{std::move(literal), 0, InsertType::Text});
        literal.clear();
    };
    size_t i = 0;
    while (i < format.size()) {
        const char16_t c = format[i++];
        if (c != u'%') {
            literal += c;
            continue;
        }
        if (i == format.size())
            return std::nullopt;
        const char16_t next = format[i++];
        // %0 stops parsing: whatever follows is dropped.
        if (next == u'0')
            break;
        if (next == u'n') {
            literal += u"\r\n";
        } else if (next == u' ' || next == u'%') {
            literal += next;
        } else if (IsDigit(next)) {
            int index = next - u'0';
            // At most two digits are read: "%123" is insert 12 followed by the literal 3.
            if (i < format.size() && IsDigit(format[i]))
                index = index * 10 + (format[i++] - u'0');
            if (index < 1 || index > kMaxInsert)
                return std::nullopt;
            InsertType type = InsertType::Text;
            if (i < format.size() && format[i] == u'!') {
                // The spec runs to the next "!": "%2!d!" gives insert 2 typed Number, and an
                // unclosed or unknown spec rejects the whole format.
                const size_t close = format.find(u'!', i + 1);
                if (close == std::u16string_view::npos)
                    return std::nullopt;
                const std::u16string_view spec = format.substr(i + 1, close - i - 1);
                if (spec == u"s")
                    type = InsertType::Text;
                else if (spec == u"d")
                    type = InsertType::Number;
                else
                    return std::nullopt;
                i = close + 1;
            }
            flush();
            pieces.push_back(FormatPiece{{}, index, type});
        } else {
            return std::nullopt;
        }
    }
    flush();
    return pieces;
}

std::optional<std::vector<InsertType>> InsertSignature(const std::vector<FormatPiece>& pieces) {
    std::vector<std::optional<InsertType>> seen;
    for (const FormatPiece& piece : pieces) {
        if (piece.index == 0)
            continue;
        // seen grows to the highest index; a gap stays empty, so "%1 %3" fails below at slot 1.
        const size_t slot = static_cast<size_t>(piece.index - 1);
        if (seen.size() <= slot)
            seen.resize(slot + 1);
        if (seen[slot] && *seen[slot] != piece.type)
            return std::nullopt;
        seen[slot] = piece.type;
    }
    std::vector<InsertType> signature;
    for (const auto& type : seen) {
        if (!type)
            return std::nullopt;
        signature.push_back(*type);
    }
    return signature;
}

}  // namespace stelltext
