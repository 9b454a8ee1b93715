#include "common/channels/pipe_client.h"

#include <chrono>
#include <thread>

#include "common/names/kernel_object_names.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_client.h"

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t ElapsedMs(Clock::time_point start) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

bool PipeClient::Open(std::u16string_view pipe_path, uint32_t budget_ms) {
    const auto start = Clock::now();
    if (connection_) {
        last_error_ = kMsgPipeClientAlreadyOpen;
        return false;
    }
    const auto ready_name = MakeReadyEventName(pipe_path);
    if (!ready_name) {
        last_error_ = kMsgPipeClientNoPipeName;
        return false;
    }
    // A server that takes the connection at once is ready: its event needs no look.
    platform::ErrorCode first_error = platform::kErrorSuccess;
    connection_ = platform::PipeClient::Connect(pipe_path, 0, &first_error);
    if (connection_)
        return true;

    std::unique_ptr<platform::NamedEvent> ready;
    while (ElapsedMs(start) < budget_ms) {
        platform::ErrorCode error = platform::kErrorSuccess;
        ready = platform::NamedEvent::Open(*ready_name, platform::kSystemUid, &error);
        if (ready) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadyEventPollMs));
    }
    if (!ready || ready->Wait(kReadyEventWaitMs) != platform::kWaitObject0) {
        last_error_ = kMsgPipeClientCannotConnect;
        return false;
    }
    ready.reset();

    const uint32_t spent = ElapsedMs(start);
    if (spent >= budget_ms) {
        last_error_ = kMsgPipeClientCannotConnect;
        return false;
    }
    platform::ErrorCode error = platform::kErrorSuccess;
    connection_ = platform::PipeClient::Connect(pipe_path, budget_ms - spent, &error);
    if (!connection_) {
        const bool server_absent_or_busy = error == platform::kErrorFileNotFound ||
                                           error == platform::kErrorPipeBusy ||
                                           error == platform::kErrorPipeNotConnected;
        last_error_ = server_absent_or_busy ? kMsgPipeClientCannotConnect : error;
        return false;
    }
    return true;
}

void PipeClient::Close() {
    connection_.reset();
}

}  // namespace common
