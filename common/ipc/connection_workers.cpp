/*
 * Hands each connection to a worker thread. Dispatch queues it for a waiting worker when idle_
 * shows one, and otherwise starts a detached thread that serves it directly. Each worker loops in
 * Work, serving a connection and then waiting up to kIdleLinger for another. All shared state is
 * under mutex_, and each thread holds a shared_ptr to the pool.
 */
#include "common/ipc/connection_workers.h"

#include <system_error>
#include <thread>

namespace common {

bool ConnectionWorkers::Dispatch(std::unique_ptr<platform::PipeConnection> connection) {
    bool promised = false;
    {
        std::lock_guard lock(mutex_);
        if (idle_ > 0) {
            // Decrementing idle_ under the lock reserves one waiter for this connection, so two
            // Dispatch calls never count on the same worker.
            --idle_;
            pending_.push_back(std::move(connection));
            promised = true;
        }
    }
    if (promised) {
        work_.notify_one();
        return true;
    }
    try {
        // shared_from_this requires the object to be owned by a shared_ptr already; the thread's
        // copy keeps the pool alive while it runs.
        std::thread(&ConnectionWorkers::Work, shared_from_this(), std::move(connection)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ConnectionWorkers::Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
}

void ConnectionWorkers::Work(std::unique_ptr<platform::PipeConnection> first) {
    (*handler_)(std::move(first));
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // wait_for with a predicate is false only on a timeout with nothing pending. The added
        // test also treats stopping with an empty queue as no work, while pending connections are
        // still served after Stop.
        const bool has_work = work_.wait_for(lock, kIdleLinger, [this] {
            return !pending_.empty() || stopping_;
        }) && !pending_.empty();
        if (!has_work) {
            --idle_;
            return;
        }
        // The connection was promised to a waiting worker when it was queued: idle_ already
        // counts this one out.
        auto connection = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        (*handler_)(std::move(connection));
        lock.lock();
    }
}

}  // namespace common
