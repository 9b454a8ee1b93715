#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/ipc/connection_workers.h"
#include "common/ipc/pipe_errors.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_server.h"

// The server end of a channel: a listener thread accepts clients of the channel's pipe and runs
// the channel's handler for each connection on a worker thread. The channel's ready event is set
// while the listener accepts clients: the listening socket takes a client at any moment, so
// there is no gap between two connections to announce.
namespace common {

class PipeListener {
  public:
    PipeListener() = default;
    ~PipeListener();  // stops the listener
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Makes the ready event and the pipe and starts the listener thread. False with last_error
    // set: kMsgListenerNoPipeName, kMsgListenerNoHandler or kMsgListenerThreadFailed (also when
    // the ready event or the pipe cannot be made).
    bool Start(std::u16string_view pipe_path, PipeHandler handler,
               const platform::PipeServer::Limits& limits);
    // Stops accepting and returns once the listener thread has ended. Connections being served
    // finish on their own.
    void Stop();
    bool running() const { return running_; }
    MessageId last_error() const { return last_error_; }

  private:
    void Run();

    std::shared_ptr<ConnectionWorkers> workers_;
    std::unique_ptr<platform::NamedEvent> ready_;
    std::unique_ptr<platform::PipeServer> server_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<MessageId> last_error_{0};
};

class PipeHost {
  public:
    PipeHost() = default;
    ~PipeHost();  // stops the host
    PipeHost(const PipeHost&) = delete;
    PipeHost& operator=(const PipeHost&) = delete;

    // Serves the channel ("\\.\pipe\" + channel name); false with last_error set.
    bool Start(std::u16string_view channel_name, PipeHandler handler,
               const platform::PipeServer::Limits& limits = {});
    // True while the listener thread runs; the service watches it.
    bool IsListening() const { return listener_ && listener_->running(); }
    void Stop();
    MessageId last_error() const;
    const std::u16string& pipe_path() const { return pipe_path_; }

  private:
    std::unique_ptr<PipeListener> listener_;
    std::u16string pipe_path_;
    MessageId start_error_ = 0;
};

}  // namespace common
