#pragma once

#include <string_view>

#include "platform/win_error.h"

// What the actions tell the person installing: a line on standard error, which the package
// manager shows and keeps in its log.
namespace setup {

void ReportNote(std::string_view text);
// "<what>: <error text> (<number>)"; returns the error for chaining.
platform::ErrorCode ReportFailure(std::string_view what, platform::ErrorCode error);

// Keeps the first error of a series of steps that all run.
class FirstError {
  public:
    void Add(platform::ErrorCode error) {
        if (first_ == platform::kErrorSuccess)
            first_ = error;
    }
    platform::ErrorCode get() const { return first_; }

  private:
    platform::ErrorCode first_ = platform::kErrorSuccess;
};

}  // namespace setup
