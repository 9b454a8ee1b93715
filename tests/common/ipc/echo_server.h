#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ipc/message_buffer.h"
#include "common/ipc/pipe_host.h"
#include "common/ipc/pipe_messages.h"

namespace stwtest {

// A channel server for tests: each request carries a string; the reply is the peer's uid and
// pid and the string. Every connection's outcome is recorded.
class EchoServer {
  public:
    struct Outcome {
        platform::PeerCredentials peer;
        common::MessageId read_error = 0;  // 0 when the request was read
        std::vector<uint8_t> body;
    };

    // Replies are held back until `count` requests have arrived (0: none are held).
    void HoldRepliesUntil(int count) { hold_until_ = count; }
    // Handler that answers with this raw frame instead of an echo.
    void ReplyWithRawBytes(std::vector<uint8_t> raw) { raw_reply_ = std::move(raw); }

    bool Start(const std::u16string& channel, const platform::PipeServer::Limits& limits = {}) {
        return host_.Start(
            channel, [this](std::unique_ptr<platform::PipeConnection> c) { Serve(std::move(c)); },
            limits);
    }

    // Waits until at least `count` connections have ended their read.
    bool WaitForOutcomes(size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return outcomes_.size() >= count; });
    }
    std::vector<Outcome> outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    common::PipeHost& host() { return host_; }

  private:
    void Serve(std::unique_ptr<platform::PipeConnection> connection) {
        uint8_t kind = 0;
        common::MessageId error = 0;
        auto body = common::ReadPipeMessage(*connection, &kind, &error);
        {
            std::unique_lock lock(mutex_);
            outcomes_.push_back(
                {connection->peer(), body ? 0 : error, body.value_or(std::vector<uint8_t>{})});
            changed_.notify_all();
            if (!body) {
                return;
            }
            changed_.wait_for(lock, std::chrono::seconds(60),
                              [&] { return outcomes_.size() >= static_cast<size_t>(hold_until_); });
        }
        if (!raw_reply_.empty()) {
            platform::ErrorCode ignored = 0;
            connection->WriteAll(raw_reply_, &ignored);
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

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    int hold_until_ = 0;
    std::vector<uint8_t> raw_reply_;
    common::PipeHost host_;  // last: stopped before the rest goes
};

}  // namespace stwtest
