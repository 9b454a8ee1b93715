#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The message compiler's format syntax: "%N" and "%N!s!" insert argument N as a wide string,
// "%N!d!" as a signed decimal (N from 1 to 99), "%n" is a line break, "% " a space, "%%" a
// percent sign, and "%0" ends the text.
namespace stelltext {

enum class InsertType { Text, Number };

struct FormatPiece {
    std::u16string literal;  // when index is 0
    int index = 0;           // 1-based argument number of an insert
    InsertType type = InsertType::Text;
};

// nullopt for a format the syntax above does not cover.
std::optional<std::vector<FormatPiece>> ParseFormat(std::u16string_view format);

// The type of each argument from 1 up to the highest insert; nullopt when an argument is used
// with two types or skipped, since a C argument list could not be walked past it.
std::optional<std::vector<InsertType>> InsertSignature(const std::vector<FormatPiece>& pieces);

}  // namespace stelltext
