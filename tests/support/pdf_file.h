#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_root.h"

namespace stwtest {

// A PDF file as readers expect it: the header, a cross-reference table where the trailer says it
// starts, the end marker last, and at least one page.
inline bool IsPdf(const std::filesystem::path& file) {
    const std::string data = ReadFileBytes(file);
    if (!data.starts_with("%PDF-1."))
        return false;
    const size_t eof = data.rfind("%%EOF");
    const size_t startxref = data.rfind("startxref");
    if (eof == std::string::npos || startxref == std::string::npos || startxref > eof ||
        data.find_first_not_of("\r\n", eof + 5) != std::string::npos)
        return false;
    const size_t offset = std::strtoul(data.c_str() + startxref + 9, nullptr, 10);
    return offset < data.size() && data.compare(offset, 4, "xref") == 0 &&
           data.find("/Type /Page\n") != std::string::npos;
}

}  // namespace stwtest
