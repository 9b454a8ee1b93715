/*
 * PipeListener owns the ready event, the pipe server and the listening threads; it makes them in
 * that order and takes them down in reverse. PipeHost turns a channel name into a pipe path and
 * keeps one listener for it. The ready event is set only once the server listens, and it is reset
 * whenever starting fails or the listener stops. Errors from before a listener exists stay in
 * start_error_, and later ones stay in the listener.
 */
#include "common/ipc/pipe_host.h"

#include <chrono>
#include <system_error>

#include "common/names/kernel_object_names.h"
#include "common/names/shared_objects.h"

namespace common {

PipeListener::~PipeListener() {
    Stop();
}

bool PipeListener::Start(std::u16string_view pipe_path, PipeHandler handler,
                         const platform::PipeServer::Limits& limits) {
    if (pipe_path.empty()) {
        last_error_ = kMsgListenerNoPipeName;
        return false;
    }
    if (!handler) {
        last_error_ = kMsgListenerNoHandler;
        return false;
    }
    const auto ready_name = MakeReadyEventName(pipe_path);
    platform::ErrorCode error = platform::kErrorSuccess;
    // A failure here and a failure of Listen both end as kMsgListenerThreadFailed; the platform
    // code in error is not kept.
    ready_ = CreateSharedEvent(*ready_name, false, &error);
    if (ready_) {
        // An event left set by anyone else must not announce a server that is not waiting yet.
        ready_->Reset();
        server_ = platform::PipeServer::Listen(pipe_path, limits, &error);
    }
    if (server_) {
        threads_ = std::make_shared<ListeningThreads>(
            server_.get(), std::make_shared<const PipeHandler>(std::move(handler)));
        // If Set fails, the threads are not started. If the threads fail to start after Set, the
        // cleanup below resets the event again.
        running_ = ready_->Set() && threads_->Start();
    }
    if (!running_) {
        // The threads were given server_.get(), so they go before the server does.
        threads_.reset();
        server_.reset();
        if (ready_)
            ready_->Reset();
        ready_.reset();
        last_error_ = kMsgListenerThreadFailed;
        return false;
    }
    return true;
}

// Each member is checked, so Stop is harmless before Start or when called twice; the threads stop
// before the server they use is destroyed.
void PipeListener::Stop() {
    if (threads_)
        threads_->Stop();
    threads_.reset();
    running_ = false;
    if (ready_)
        ready_->Reset();
    server_.reset();
    ready_.reset();
}

PipeHost::~PipeHost() {
    Stop();
}

bool PipeHost::Start(std::u16string_view channel_name, PipeHandler handler,
                     const platform::PipeServer::Limits& limits) {
    // A second Start replaces the previous listener after stopping it.
    Stop();
    const auto path = MakePipePath(channel_name);
    if (!path) {
        start_error_ = kMsgListenerNoPipeName;
        return false;
    }
    pipe_path_ = *path;
    listener_ = std::make_unique<PipeListener>();
    return listener_->Start(pipe_path_, std::move(handler), limits);
}

void PipeHost::Stop() {
    if (listener_) {
        listener_->Stop();
    }
}

MessageId PipeHost::last_error() const {
    return listener_ ? listener_->last_error() : start_error_;
}

}  // namespace common
