#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "messages/stelltext.h"
#include "platform/text.h"

// What the service logged in this process, as the messages library's debug callback hands it
// over: class and text of every line that some switch let through.
namespace stwtest {

struct LoggedLine {
    uint32_t message_class;
    std::string text;
};

class LogCapture {
  public:
    // Sets the logging state up under the current root (the library did so at load time, under
    // the root of that moment) and starts capturing.
    LogCapture() {
        TeardownLogging();
        InitializeLogging();
        Lines().clear();
        SetDebugLogCallback(&Record);
    }
    ~LogCapture() {
        SetDebugLogCallback(nullptr);
        TeardownLogging();
    }
    std::vector<LoggedLine> lines() const {
        std::lock_guard lock(Guard());
        return Lines();
    }
    bool Contains(uint32_t message_class, const std::string& part) const {
        for (const auto& line : lines())
            if (line.message_class == message_class && line.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    void Clear() {
        std::lock_guard lock(Guard());
        Lines().clear();
    }

  private:
    static std::mutex& Guard() {
        static std::mutex guard;
        return guard;
    }
    static std::vector<LoggedLine>& Lines() {
        static std::vector<LoggedLine> lines;
        return lines;
    }
    static void Record(uint32_t message_class, const char16_t* text) {
        std::lock_guard lock(Guard());
        Lines().push_back({message_class, platform::Utf16ToUtf8(text)});
    }
};

}  // namespace stwtest
