#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/pipes/pipe_connection.h"
#include "platform/stop_signal.h"
#include "platform/win_error.h"

namespace platform {

// Opens a connection to a pipe's server: the bare socket step under the channel's PipeClient.
class PipeConnector {
  public:
    // Connects to the pipe's server, trying again while it is missing or its queue is full,
    // until the budget is spent: then kErrorFileNotFound (no server), kErrorPipeBusy (queue
    // full) or kErrorPipeNotConnected (a name without a listener). The connection has no time
    // limits: only the server ends an exchange. A raised `stop` ends the tries at once with
    // kErrorOperationAborted.
    static std::unique_ptr<PipeConnection> Connect(std::u16string_view pipe_path,
                                                   uint32_t budget_ms, ErrorCode* error,
                                                   const StopSignal* stop = nullptr);
};

}  // namespace platform
