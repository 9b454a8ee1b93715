/*
 * Writes each note as one "stellinst:"-prefixed line on standard error; ReportFailure does so only
 * for a non-success code.
 */
#include "setup/report.h"

#include <cstdio>
#include <string>

namespace setup {

void ReportNote(std::string_view text) {
    // The explicit length lets a view without a terminator print.
    std::fprintf(stderr, "stellinst: %.*s\n", static_cast<int>(text.size()), text.data());
}

platform::ErrorCode ReportFailure(std::string_view what, platform::ErrorCode error) {
    if (error != platform::kErrorSuccess) {
        ReportNote(std::string(what) + ": " + platform::ErrorText(error) + " (" +
                   std::to_string(error) + ")");
    }
    return error;
}

}  // namespace setup
