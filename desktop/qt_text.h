#pragma once

#include <string_view>

#include <QString>

// The system's UTF-16 texts as Qt holds them.
namespace desktop {

inline QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace desktop
