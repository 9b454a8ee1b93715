/*
 * Raises errors into OpenSSL's per-thread queue under a function name the caller gives, and turns
 * the queue into text lines. Each raise follows OpenSSL's order: ERR_new opens an entry,
 * ERR_set_debug records file, line and function, and ERR_set_error sets library and reason.
 */
#include "ocspext/ocsp_errors.h"

#include <cstdio>

namespace ocspext {

void RaiseError(const char* function, int library, int reason) {
    ERR_new();
    // OPENSSL_FILE and OPENSSL_LINE name this spot, so entries differ only in the function passed.
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, function);
    ERR_set_error(library, reason, nullptr);
}

void RaiseErrorWithData(const char* function, int library, int reason,
                        const std::vector<std::string>& data) {
    std::string joined;
    for (const auto& piece : data)
        joined += piece;
    ERR_new();
    ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, function);
    // The joined text goes in as a "%s" argument, so a '%' in it is not read as a format.
    ERR_set_error(library, reason, "%s", joined.c_str());
}

std::vector<std::string> DrainErrors() {
    std::vector<std::string> lines;
    const char* function = nullptr;
    const char* data = nullptr;
    int flags = 0;
    unsigned long code;
    // Each call removes the oldest entry; 0 means the queue is empty.
    while ((code = ERR_get_error_all(nullptr, nullptr, &function, &data, &flags)) != 0) {
        const char* library = ERR_lib_error_string(code);
        const char* reason = ERR_reason_error_string(code);
        char number[24];
        // The code as eight upper-case hex digits.
        std::snprintf(number, sizeof number, "%08lX", code);
        std::string line = std::string("error:") + number + ":" + (library ? library : "") + ":" +
                           (function ? function : "") + ":";
        if (reason != nullptr) {
            line += reason;
        } else {
            // A reason with no registered text shows as its number, for example "reason(207)".
            line += "reason(" + std::to_string(ERR_GET_REASON(code)) + ")";
        }
        // Added data is appended only when it is a non-empty text string.
        if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && data[0] != '\0')
            line += std::string(":") + data;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace ocspext
