#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/channels/pipe_client.h"
#include "common/ipc/pipe_errors.h"

// The client end of a channel of the service: connect by channel name within a time budget,
// send one frame, receive one frame. A client serves one exchange on one thread.
namespace common {

class CommClient {
  public:
    CommClient() = default;
    ~CommClient() { Close(); }
    CommClient(const CommClient&) = delete;
    CommClient& operator=(const CommClient&) = delete;

    // Last error on failure: kMsgCommClientAlreadyConnected, kMsgCommClientNoName, or the pipe
    // client's. Once `stop` (when given) is raised, the connect and every later send and receive
    // end at once; it must outlive the client.
    bool Connect(std::u16string_view channel_name, uint32_t budget_ms,
                 const platform::StopSignal* stop = nullptr);
    // True when connected (kMsgCommClientNotConnected otherwise).
    bool Lock();
    // Bounds each later send and receive, for callers that must not wait on a server that has
    // stopped answering; without it they wait as long as the server keeps the connection.
    bool LimitExchange(uint32_t timeout_ms);
    // One frame with the body.
    bool Send(std::span<const uint8_t> body);
    // One frame's body; a reply longer than the frame limit is refused unread.
    std::optional<std::vector<uint8_t>> Receive(uint8_t* kind);
    void Close();

    MessageId last_error() const { return last_error_; }

  private:
    // Not connected or pipe not open: fails with the matching id.
    platform::PipeConnection* OpenConnection();

    std::unique_ptr<PipeClient> pipe_;
    std::u16string pipe_path_;
    bool connected_ = false;
    MessageId last_error_ = 0;
};

}  // namespace common
