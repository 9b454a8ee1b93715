/*
 * Opens a client pipe within one time budget, in two tries. It first makes a connect that does not
 * wait. When that fails, it looks for the server's ready event, opened under the system account,
 * waits for that event in short slices, and then connects again with what is left of the budget. A
 * stop signal cuts short the polling, the waiting and the final connect, and it is handed to the
 * connection so that later reads and writes end too. Failures become kMsgPipeClient ids, except
 * pipe errors outside the absent-or-busy set, which pass through as system numbers.
 */
#include "common/channels/pipe_client.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/names/kernel_object_names.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_connector.h"

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

// How long one look at the ready event lasts before the stop signal is checked again.
constexpr int64_t kReadyEventWaitSliceMs = 50;

// Whole milliseconds since `start`, truncated.
uint32_t ElapsedMs(Clock::time_point start) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

bool PipeClient::Open(std::u16string_view pipe_path, uint32_t budget_ms,
                      const platform::StopSignal* stop) {
    const auto start = Clock::now();
    // An already open client is refused and its connection is left as it is.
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
    // A zero timeout means this first try does not wait on a busy or missing pipe.
    connection_ = platform::PipeConnector::Connect(pipe_path, 0, &first_error);
    if (connection_) {
        connection_->set_stop_signal(stop);
        return true;
    }

    // Returns true when the stop was raised during the pause. Without a stop it sleeps the full
    // time and returns false.
    const auto pause = [stop](uint32_t ms) {
        if (stop)
            return stop->WaitFor(std::chrono::milliseconds(ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    };

    std::unique_ptr<platform::NamedEvent> ready;
    bool stopped = false;
    // Tries to open the event once per poll interval until it exists or the budget is spent. For
    // example, with a budget of 2500 it tries at about 0, 1000 and 2000 ms.
    while (!stopped && ElapsedMs(start) < budget_ms) {
        platform::ErrorCode error = platform::kErrorSuccess;
        ready = platform::NamedEvent::Open(*ready_name, platform::kSystemUid, &error);
        if (ready)
            break;
        stopped = pause(kReadyEventPollMs);
    }
    // The wait for the event is cut into slices so that a stop ends it.
    bool set = false;
    if (ready && !stopped) {
        const uint32_t spent = ElapsedMs(start);
        // The wait is capped by both kReadyEventWaitMs and the remaining budget. With a budget of
        // 5000 and 1200 spent, the limit is min(2000, 3800) = 2000. With 4500 spent, it is
        // min(2000, 500) = 500.
        const uint32_t limit =
            std::min(kReadyEventWaitMs, budget_ms > spent ? budget_ms - spent : 0);
        const auto until = Clock::now() + std::chrono::milliseconds(limit);
        do {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            // The remainder is rounded up, so a sub-millisecond rest still waits 1 ms. It is
            // clamped to 0..50, so each Wait is short and the stop is checked between waits.
            const auto slice = std::clamp<int64_t>(left.count(), 0, kReadyEventWaitSliceMs);
            set = ready->Wait(static_cast<uint32_t>(slice)) == platform::kWaitObject0;
        } while (!set && Clock::now() < until && !(stop && stop->raised()));
    }
    // The event only signals readiness; its handle is released before connecting.
    ready.reset();
    if (!set) {
        last_error_ = kMsgPipeClientCannotConnect;
        return false;
    }

    const uint32_t spent = ElapsedMs(start);
    // The remaining time becomes the connect's timeout, so once the ready-event steps have used
    // the budget, there is nothing left to give it.
    if (spent >= budget_ms) {
        last_error_ = kMsgPipeClientCannotConnect;
        return false;
    }
    platform::ErrorCode error = platform::kErrorSuccess;
    connection_ = platform::PipeConnector::Connect(pipe_path, budget_ms - spent, &error, stop);
    if (!connection_) {
        // These errors mean no server, a busy pipe, or an aborted wait such as a stop, and are all
        // reported as cannot-connect.
        const bool server_absent_or_busy =
            error == platform::kErrorFileNotFound || error == platform::kErrorPipeBusy ||
            error == platform::kErrorPipeNotConnected || error == platform::kErrorOperationAborted;
        last_error_ = server_absent_or_busy ? kMsgPipeClientCannotConnect : error;
        return false;
    }
    connection_->set_stop_signal(stop);
    return true;
}

void PipeClient::Close() {
    connection_.reset();
}

}  // namespace common
