#include "common/ipc/pipe_host.h"

#include <chrono>
#include <system_error>

#include "common/names/kernel_object_names.h"
#include "common/names/shared_objects.h"

namespace common {
namespace {

// Pause after an accept failure the server could not wait out, so the listener goes on
// without spinning.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

}  // namespace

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
    ready_ = CreateSharedEvent(*ready_name, false, &error);
    if (ready_) {
        // An event left set by anyone else must not announce a server that is not waiting yet.
        ready_->Reset();
        server_ = platform::PipeServer::Listen(pipe_path, limits, &error);
    }
    if (!ready_ || !server_) {
        ready_.reset();
        last_error_ = kMsgListenerThreadFailed;
        return false;
    }
    workers_ = std::make_shared<ConnectionWorkers>(
        std::make_shared<const PipeHandler>(std::move(handler)));
    running_ = true;
    try {
        thread_ = std::thread(&PipeListener::Run, this);
    } catch (const std::system_error&) {
        running_ = false;
        server_.reset();
        ready_.reset();
        last_error_ = kMsgListenerThreadFailed;
        return false;
    }
    return true;
}

void PipeListener::Stop() {
    if (server_) {
        server_->Stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (workers_) {
        workers_->Stop();
    }
    if (ready_) {
        ready_->Reset();
    }
    server_.reset();
    ready_.reset();
}

void PipeListener::Run() {
    if (!ready_->Set()) {
        running_ = false;
        return;
    }
    for (;;) {
        platform::ErrorCode error = platform::kErrorSuccess;
        auto connection = server_->Accept(&error);
        if (!connection) {
            if (error == platform::kErrorNoData) {
                break;  // stopped
            }
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        if (!workers_->Dispatch(std::move(connection))) {
            // The connection was dropped, so its client's read fails.
            last_error_ = kMsgConnectionThreadFailed;
        }
    }
    running_ = false;
}

PipeHost::~PipeHost() {
    Stop();
}

bool PipeHost::Start(std::u16string_view channel_name, PipeHandler handler,
                     const platform::PipeServer::Limits& limits) {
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
