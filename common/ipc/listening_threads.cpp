#include "common/ipc/listening_threads.h"

#include <system_error>
#include <thread>

namespace common {

bool ListeningThreads::StartThread() {
    ++idle_;
    try {
        std::thread(&ListeningThreads::Run, shared_from_this()).detach();
    } catch (const std::system_error&) {
        --idle_;
        return false;
    }
    return true;
}

void ListeningThreads::Stop() {
    stopping_ = true;
    server_->Stop();
    for (int inside = in_server_; inside != 0; inside = in_server_)
        in_server_.wait(inside);
}

bool ListeningThreads::EnterServer() {
    ++in_server_;
    if (!stopping_)
        return true;
    LeaveServer();
    return false;
}

void ListeningThreads::LeaveServer() {
    if (--in_server_ == 0 && stopping_)
        in_server_.notify_all();
}

bool ListeningThreads::LeaveIdle() {
    int idle = idle_;
    while (idle > 1 && !idle_.compare_exchange_weak(idle, idle - 1)) {
    }
    return idle > 1;
}

void ListeningThreads::Run() {
    std::unique_ptr<platform::AcceptWaiter> waiter;
    for (;;) {
        platform::ErrorCode error = platform::kErrorSuccess;
        std::unique_ptr<platform::PipeConnection> connection;
        if (!EnterServer()) {
            --idle_;
            return;
        }
        if (!waiter)
            waiter = server_->MakeWaiter(&error);
        if (waiter)
            connection = server_->Accept(*waiter, kIdleLinger, &error);
        LeaveServer();
        if (!connection) {
            if (error == platform::kErrorNoData || stopping_) {
                --idle_;
                return;
            }
            if (error == platform::kErrorTimeout) {
                if (LeaveIdle())
                    return;
                continue;
            }
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        // Without another thread nobody listens until a client is served; it is not lost.
        if (--idle_ == 0 && !stopping_ && !StartThread())
            last_error_ = kMsgConnectionThreadFailed;
        (*handler_)(std::move(connection));
        ++idle_;
    }
}

}  // namespace common
