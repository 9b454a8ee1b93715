#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ipc/listening_threads.h"
#include "common/ipc/pipe_errors.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_server.h"

// The server end of a channel: listening threads accept clients of the channel's pipe and run
// the channel's handler for each connection. The channel's ready event is set
// while the listener accepts clients: the listening socket takes a client at any moment, so
// there is no gap between two connections to announce.
namespace common {

class PipeListener {
  public:
    PipeListener() = default;
    ~PipeListener();  // stops the listener
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Makes the ready event and the pipe and starts listening. False with last_error
    // set: kMsgListenerNoPipeName, kMsgListenerNoHandler or kMsgListenerThreadFailed (also when
    // the ready event or the pipe cannot be made).
    bool Start(std::u16string_view pipe_path, PipeHandler handler,
               const platform::PipeServer::Limits& limits);
    // Stops accepting and returns once no thread listens any more. Connections being served
    // finish on their own.
    void Stop();
    // Started, not stopped, and some thread still listens.
    bool running() const { return running_ && threads_ && threads_->Listening(); }
    MessageId last_error() const {
        return last_error_ == 0 && threads_ ? threads_->last_error() : last_error_.load();
    }

  private:
    std::shared_ptr<ListeningThreads> threads_;
    std::unique_ptr<platform::NamedEvent> ready_;
    std::unique_ptr<platform::PipeServer> server_;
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
    // True while the channel listens; the service watches it.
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
