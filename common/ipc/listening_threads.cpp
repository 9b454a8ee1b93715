#include "common/ipc/listening_threads.h"

#include <system_error>
#include <thread>

namespace common {

bool ListeningThreads::Start() {
    try {
        std::thread(&ListeningThreads::Run, shared_from_this()).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ListeningThreads::Stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Waiter* waiter : waiters_)
        waiter->wake.notify_one();
    server_->Stop();
    listening_ended_.wait(lock, [this] { return turn_ != Turn::kTaken; });
}

bool ListeningThreads::PassListening() {
    if (!waiters_.empty()) {
        Waiter* next = waiters_.back();
        waiters_.pop_back();
        next->promised = true;
        turn_ = Turn::kPromised;
        next->wake.notify_one();
        return true;
    }
    return Start();
}

void ListeningThreads::Run() {
    std::unique_lock lock(mutex_);
    Waiter me;
    for (;;) {
        if (stopping_)
            return;
        if (turn_ != Turn::kFree) {
            waiters_.push_back(&me);
            const bool promised =
                me.wake.wait_for(lock, kIdleLinger, [&] { return me.promised || stopping_; });
            if (!me.promised) {
                std::erase(waiters_, &me);
                if (!promised || stopping_)
                    return;
            }
            me.promised = false;
            if (stopping_) {
                turn_ = Turn::kFree;
                return;
            }
        }
        turn_ = Turn::kTaken;
        lock.unlock();
        platform::ErrorCode error = platform::kErrorSuccess;
        auto connection = server_->Accept(&error);
        lock.lock();
        turn_ = Turn::kFree;
        if (stopping_)
            listening_ended_.notify_all();
        if (!connection) {
            if (error == platform::kErrorNoData || stopping_)
                return;
            lock.unlock();
            std::this_thread::sleep_for(kAcceptRetryPause);
            lock.lock();
            continue;
        }
        // Without another thread nobody listens until this client is served; it is not lost.
        if (!stopping_ && !PassListening())
            last_error_ = kMsgConnectionThreadFailed;
        lock.unlock();
        (*handler_)(std::move(connection));
        lock.lock();
    }
}

}  // namespace common
