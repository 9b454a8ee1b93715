/*
 * Keeps one lazily created handle to the support library, plus helpers that turn its UTF-16 string
 * getters into QStrings. A getter is called twice: once with no buffer for the length, then with a
 * buffer to fill.
 */
#include "console/library_calls.h"

namespace console {

desktop::SupportLibrary& StellconLibrary() {
    static desktop::SupportLibrary library(kSupportLibraryFile,
                                           QStringLiteral("The Stellwick Management Console"));
    return library;
}

QString FromWideBuffer(const std::u16string& buffer) {
    const size_t nul = buffer.find(u'\0');
    return QString::fromUtf16(
        buffer.data(), static_cast<qsizetype>(nul == std::u16string::npos ? buffer.size() : nul));
}

int32_t TextLength(StringGetter getter) {
    return getter(nullptr);
}

QString ReadText(StringGetter getter, int32_t length) {
    if (length <= 0)
        return QString();
    // The buffer starts zero-filled, so text shorter than the reported length still ends at a NUL.
    std::u16string buffer(static_cast<size_t>(length), u'\0');
    getter(buffer.data());
    return FromWideBuffer(buffer);
}

QString ReadText(StringGetter getter) {
    return ReadText(getter, TextLength(getter));
}

std::string LibraryText(const QString& text) {
    return text.toStdString();
}

}  // namespace console
