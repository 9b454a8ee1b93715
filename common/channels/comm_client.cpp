/*
 * Wraps a PipeClient into a connect, send, receive sequence. Connect turns the channel name into a
 * pipe path and opens it within the budget. Send and Receive each get the connection through
 * OpenConnection, which checks that the client is connected and that the pipe still has a
 * connection. Every failure leaves a message id in last_error_, and frame errors are copied into
 * the pipe client as well, so both report the same id. Close resets all state, so Connect may be
 * called again.
 */
#include "common/channels/comm_client.h"

#include <chrono>

#include "common/ipc/pipe_frame.h"
#include "common/ipc/pipe_messages.h"
#include "common/names/kernel_object_names.h"

namespace common {

bool CommClient::Connect(std::u16string_view channel_name, uint32_t budget_ms,
                         const platform::StopSignal* stop) {
    if (connected_) {
        last_error_ = kMsgCommClientAlreadyConnected;
        return false;
    }
    const auto path = MakePipePath(channel_name);
    // A channel name that yields no pipe path fails before any pipe client is made.
    if (!path) {
        last_error_ = kMsgCommClientNoName;
        return false;
    }
    pipe_ = std::make_unique<PipeClient>();
    pipe_path_ = *path;
    if (!pipe_->Open(pipe_path_, budget_ms, stop)) {
        last_error_ = pipe_->last_error();
        // Close drops the half-made pipe client and path so a later Connect starts clean; it
        // leaves last_error_ alone, so the pipe's error set just above survives.
        Close();
        return false;
    }
    connected_ = true;
    return true;
}

// Only checks the connected state; nothing is held or acquired.
bool CommClient::Lock() {
    if (!connected_) {
        last_error_ = kMsgCommClientNotConnected;
        return false;
    }
    return true;
}

bool CommClient::LimitExchange(uint32_t timeout_ms) {
    platform::PipeConnection* connection = OpenConnection();
    if (!connection) {
        return false;
    }
    // The timeout is set on the connection itself, so it holds for every later Send and Receive
    // until Close.
    connection->set_io_timeout(std::chrono::milliseconds(timeout_ms));
    return true;
}

platform::PipeConnection* CommClient::OpenConnection() {
    if (!connected_) {
        last_error_ = kMsgCommClientNotConnected;
        return nullptr;
    }
    // connected_ alone is not enough: the pipe client may have no connection, and the id is
    // recorded on both objects.
    if (!pipe_->is_open()) {
        pipe_->set_last_error(kMsgPipeClientNotOpen);
        last_error_ = kMsgPipeClientNotOpen;
        return nullptr;
    }
    return pipe_->connection();
}

bool CommClient::Send(std::span<const uint8_t> body) {
    platform::PipeConnection* connection = OpenConnection();
    if (!connection) {
        return false;
    }
    // The server reads the request before it answers, so the reply itself confirms delivery.
    ConnectionStream stream(*connection);
    MessageId error = 0;
    // On failure `error` carries the frame writer's id, which both objects then report.
    if (!WritePipeFrame(stream, body, &error)) {
        pipe_->set_last_error(error);
        last_error_ = error;
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> CommClient::Receive(uint8_t* kind) {
    platform::PipeConnection* connection = OpenConnection();
    if (!connection) {
        return std::nullopt;
    }
    MessageId error = 0;
    // ReadPipeMessage fills `kind` and returns the body; a failed read is passed on as nullopt
    // after its id is recorded.
    auto body = ReadPipeMessage(*connection, kind, &error);
    if (!body) {
        pipe_->set_last_error(error);
        last_error_ = error;
    }
    return body;
}

// Works on a client that never connected or is already closed, since pipe_ may be null; the
// destructor relies on this.
void CommClient::Close() {
    connected_ = false;
    if (pipe_) {
        pipe_->Close();
        pipe_.reset();
    }
    pipe_path_.clear();
}

}  // namespace common
