#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The stand-alone window's text: the service body's steps as they happen. The body's thread adds
// to it while the window's thread shows it, so it is kept under a lock.
namespace standalone {

inline constexpr size_t kMaxTextLength = 307200;  // characters

// The lines of a step text as the window shows them: split at line feeds (with a carriage return
// before one), empty pieces dropped.
std::vector<std::u16string_view> StepLines(std::u16string_view text);

class StandaloneText {
  public:
    // Past kMaxTextLength the oldest text goes, cut after a line feed, so the newest stays.
    void Append(std::u16string_view text);
    // Each line of the step followed by CR LF, then one more CR LF.
    void AppendStep(std::u16string_view step);
    std::u16string Text() const;

  private:
    mutable std::mutex mutex_;
    std::u16string text_;
};

}  // namespace standalone
