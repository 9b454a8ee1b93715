/*
 * Runs a set of listening threads that each call the server's Accept and serve what they accept.
 * listening_ counts places at the socket, in_server_ counts threads inside Accept so that Stop can
 * wait for them, and the thread_local tl_listening marks whether the current thread still holds
 * its place. HandOff starts a replacement thread and clears that mark, which makes Run leave its
 * loop once the current client is served.
 */
#include "common/ipc/listening_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/impersonation.h"

namespace common {
namespace {

// The listening threads that the calling thread belongs to, while it is one of them.
thread_local ListeningThreads* tl_listening = nullptr;

size_t ThreadsForMachine(size_t asked) {
    // hardware_concurrency may itself return 0; the clamp then gives kMinThreads, so 0 cores
    // becomes 2 and 128 cores becomes 64.
    const size_t cores = asked != 0 ? asked : std::thread::hardware_concurrency();
    return std::clamp(cores, ListeningThreads::kMinThreads, ListeningThreads::kMaxThreads);
}

}  // namespace

ListeningThreads::ListeningThreads(platform::PipeServer* server,
                                   std::shared_ptr<const PipeHandler> handler, size_t threads)
    : server_(server), handler_(std::move(handler)), threads_(ThreadsForMachine(threads)) {}

bool ListeningThreads::Start() {
    size_t started = 0;
    for (size_t i = 0; i < threads_; ++i)
        started += StartThread() ? 1 : 0;
    // A partial start still counts as success, with the shortfall recorded in last_error_.
    if (started > 0 && started < threads_)
        last_error_ = kMsgConnectionThreadFailed;
    return started > 0;
}

// The new thread holds its place from now, so that no moment shows the socket without one.
bool ListeningThreads::StartThread() {
    ++listening_;
    try {
        platform::StartThread(&ListeningThreads::Run, shared_from_this()).detach();
    } catch (const std::system_error&) {
        --listening_;
        return false;
    }
    return true;
}

void ListeningThreads::Stop() {
    stopping_ = true;
    server_->Stop();
    // stopping_ is set before the server stops, so EnterServer refuses any later entry. The loop
    // waits on the atomic until in_server_ reads 0, woken by LeaveServer's notify_all.
    for (int inside = in_server_; inside != 0; inside = in_server_)
        in_server_.wait(inside);
}

bool ListeningThreads::EnterServer() {
    // Counting in before reading stopping_ closes the race with Stop: either Stop sees this thread
    // and waits for it, or this thread sees stopping_ and backs out.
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

bool ListeningThreads::HoldsListeningPlace() {
    return tl_listening != nullptr;
}

void ListeningThreads::HandOff() {
    ListeningThreads* threads = tl_listening;
    if (threads == nullptr)
        return;
    tl_listening = nullptr;
    if (threads->stopping_)
        return;
    // Without a new thread this one stays at the socket once served: nobody else would be.
    if (!threads->StartThread()) {
        threads->last_error_ = kMsgConnectionThreadFailed;
        // The mark is restored, so Run keeps this thread listening once the slow client is served.
        tl_listening = threads;
        return;
    }
    // The count is given up only after the replacement has taken its own, so listening_ never dips
    // to zero in between.
    --threads->listening_;
}

void ListeningThreads::Run() {
    tl_listening = this;
    while (tl_listening == this && EnterServer()) {
        platform::ErrorCode error = platform::kErrorSuccess;
        std::unique_ptr<platform::PipeConnection> connection = server_->Accept(&error);
        LeaveServer();
        if (!connection) {
            // kErrorNoData ends the thread, as does stopping; any other failure pauses for
            // kAcceptRetryPause and retries.
            if (error == platform::kErrorNoData || stopping_)
                break;
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        // After a successful HandOff, tl_listening no longer points here, so the loop ends after
        // this client.
        if (!connection->BytesArriveWithin(kRequestGrace))
            HandOff();
        (*handler_)(std::move(connection));
    }
    // A thread that handed off had its count removed by HandOff; only one still holding its place
    // decrements here.
    if (tl_listening == this)
        --listening_;
    tl_listening = nullptr;
}

}  // namespace common
