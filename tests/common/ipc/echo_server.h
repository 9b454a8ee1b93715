#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/listening_threads.h"
#include "common/ipc/message_buffer.h"
#include "common/ipc/pipe_host.h"
#include "common/ipc/pipe_messages.h"
#include "common/names/kernel_object_names.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"

namespace stwtest {

// A channel server for tests: each request carries a string; the reply is the peer's uid and
// pid and the string. Every connection's outcome is recorded.
class EchoServer {
  public:
    struct Outcome {
        platform::PeerCredentials peer;
        common::MessageId read_error = 0;  // 0 when the request was read
        std::vector<uint8_t> body;
        // Whether the thread that read the request still held its place at the socket.
        bool read_in_place = false;
    };

    // Connection threads are detached: they share the state, and the server waits for those
    // still running before it goes.
    ~EchoServer() {
        host_.Stop();
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->active == 0; });
    }

    // Replies are held back until `count` requests have arrived (0: none are held).
    void HoldRepliesUntil(int count) { state_->hold_until = count; }
    // Answers with this raw frame instead of an echo.
    void ReplyWithRawBytes(std::vector<uint8_t> raw) { state_->raw_reply = std::move(raw); }

    // Returns once the listener announces that it waits for clients.
    bool Start(const std::u16string& channel, const platform::PipeServer::Limits& limits = {}) {
        auto state = state_;
        if (!host_.Start(
                channel,
                [state](std::unique_ptr<platform::PipeConnection> c) {
                    Serve(*state, std::move(c));
                },
                limits)) {
            return false;
        }
        platform::ErrorCode error = 0;
        auto ready = platform::NamedEvent::Open(*common::MakeReadyEventName(host_.pipe_path()),
                                                platform::kSystemUid, &error);
        return ready && ready->Wait(30000) == platform::kWaitObject0;
    }

    // Waits until at least `count` connections have ended their read.
    bool WaitForOutcomes(size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit,
                                        [&] { return state_->outcomes.size() >= count; });
    }
    std::vector<Outcome> outcomes() {
        std::lock_guard lock(state_->mutex);
        return state_->outcomes;
    }
    common::PipeHost& host() { return host_; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Outcome> outcomes;
        int hold_until = 0;
        int active = 0;
        std::vector<uint8_t> raw_reply;
    };

    static void Serve(State& state, std::unique_ptr<platform::PipeConnection> connection) {
        {
            std::lock_guard lock(state.mutex);
            ++state.active;
        }
        ServeOne(state, std::move(connection));
        std::lock_guard lock(state.mutex);
        --state.active;
        state.changed.notify_all();
    }

    static void ServeOne(State& state, std::unique_ptr<platform::PipeConnection> connection) {
        uint8_t kind = 0;
        common::MessageId error = 0;
        auto body = common::ReadPipeMessage(*connection, &kind, &error);
        const bool in_place = common::ListeningThreads::HoldsListeningPlace();
        {
            std::unique_lock lock(state.mutex);
            state.outcomes.push_back({connection->peer(), body ? 0 : error,
                                      body.value_or(std::vector<uint8_t>{}), in_place});
            state.changed.notify_all();
            if (!body) {
                return;
            }
            // Held replies wait on other clients: like any handler that waits, this one gives
            // its place at the socket to another thread first.
            if (state.outcomes.size() < static_cast<size_t>(state.hold_until))
                common::ListeningThreads::HandOff();
            state.changed.wait_for(lock, std::chrono::seconds(60), [&] {
                return state.outcomes.size() >= static_cast<size_t>(state.hold_until);
            });
        }
        if (!state.raw_reply.empty()) {
            platform::ErrorCode ignored = 0;
            connection->WriteAll(state.raw_reply, &ignored);
            return;
        }
        common::MessageBuffer in(*body);
        const auto text = in.GetString();
        common::MessageBuffer out;
        out.PutDword(connection->peer().uid);
        out.PutDword(static_cast<uint32_t>(connection->peer().pid));
        out.PutString(text.value_or(u"?"));
        common::WritePipeMessage(*connection, out.GetBytes(), &error);
        common::ClosePipeConnection(std::move(connection));
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    common::PipeHost host_;
};

}  // namespace stwtest
