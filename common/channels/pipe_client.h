#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/ipc/pipe_errors.h"
#include "platform/pipes/pipe_connection.h"
#include "platform/stop_signal.h"

namespace common {

// How often a client looks for the server's ready event, and how long it then waits for the
// event to be set (never beyond the budget).
inline constexpr uint32_t kReadyEventPollMs = 1000;
inline constexpr uint32_t kReadyEventWaitMs = 2000;

// The client end of one pipe: finds the server through its ready event, then opens the pipe.
class PipeClient {
  public:
    PipeClient() = default;
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Within budget_ms. Last error on failure: kMsgPipeClientAlreadyOpen,
    // kMsgPipeClientNoPipeName, kMsgPipeClientCannotConnect (no ready event, no server, busy
    // until the budget ran out, or `stop` raised), or the system's error number when the pipe
    // refused otherwise. The connection's reads and writes end too once `stop` is raised.
    bool Open(std::u16string_view pipe_path, uint32_t budget_ms,
              const platform::StopSignal* stop = nullptr);
    void Close();

    bool is_open() const { return connection_ != nullptr; }
    platform::PipeConnection* connection() const { return connection_.get(); }
    MessageId last_error() const { return last_error_; }
    void set_last_error(MessageId error) { last_error_ = error; }

  private:
    std::unique_ptr<platform::PipeConnection> connection_;
    MessageId last_error_ = 0;
};

}  // namespace common
