#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "messages/stelltext.h"
#include "platform/objects/named_objects.h"

// The library's logging state: the cross-process logging mutex, the event source and the debug
// callback. Set up when the library is loaded and torn down when it goes.
namespace stelltext {

bool StartLogging();
void StopLogging();
StwkDebugLogCallback ReplaceDebugCallback(StwkDebugLogCallback callback);

// Holds the logging mutex of every process for the lifetime of the object, when it could be had
// within the logging wait.
class LoggingLock {
  public:
    LoggingLock();
    ~LoggingLock();
    LoggingLock(const LoggingLock&) = delete;
    LoggingLock& operator=(const LoggingLock&) = delete;
    bool held() const { return held_; }

  private:
    std::shared_ptr<platform::NamedMutex> mutex_;
    bool held_ = false;
};

// Under the lock: the event for the class, when a source is registered.
void ReportClassEvent(uint32_t message_class, uint16_t event_type, std::u16string_view text);
// Under the lock: the debug callback, when one is set.
void CallDebugCallback(uint32_t message_class, std::u16string_view text);

}  // namespace stelltext
