#include "service/standalone/standalone_text.h"

namespace standalone {
namespace {

void KeepNewest(std::u16string& text) {
    if (text.size() <= kMaxTextLength)
        return;
    const size_t excess = text.size() - kMaxTextLength;
    // Whole lines go: the cut is at the first line feed from which the rest fits. A last line
    // too long to fit keeps its end.
    const size_t line_feed = text.find(u'\n', excess - 1);
    const bool whole_lines = line_feed != std::u16string::npos && line_feed + 1 < text.size();
    text.erase(0, whole_lines ? line_feed + 1 : excess);
}

}  // namespace

std::vector<std::u16string_view> StepLines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find(u'\n');
        std::u16string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::u16string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void StandaloneText::Append(std::u16string_view text) {
    std::lock_guard lock(mutex_);
    text_ += text;
    KeepNewest(text_);
}

void StandaloneText::AppendStep(std::u16string_view step) {
    std::u16string lines;
    for (const std::u16string_view line : StepLines(step)) {
        lines += line;
        lines += u"\r\n";
    }
    lines += u"\r\n";
    Append(lines);
}

std::u16string StandaloneText::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace standalone
