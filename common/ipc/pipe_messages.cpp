#include "common/ipc/pipe_messages.h"

#include "common/ipc/listening_threads.h"
#include "common/ipc/pipe_frame.h"

namespace common {

bool ConnectionStream::ReadExact(std::span<uint8_t> out) {
    // A request that comes in slowly must not hold a listening thread: the wait is another's.
    if (ListeningThreads::HoldsListeningPlace() && !connection_.HoldsWaiting(out.size()))
        ListeningThreads::HandOff();
    return connection_.ReadExact(out, deadline_, &error_);
}

bool ConnectionStream::WriteAll(std::span<const uint8_t> bytes) {
    return connection_.WriteAll(bytes, deadline_, &error_);
}

std::optional<std::vector<uint8_t>> ReadPipeMessage(platform::PipeConnection& connection,
                                                    uint8_t* kind, MessageId* error) {
    ConnectionStream stream(connection);
    return ReadPipeFrame(stream, kind, error);
}

bool WritePipeMessage(platform::PipeConnection& connection, std::span<const uint8_t> body,
                      MessageId* error) {
    // A completed write already lies in the client's receive queue, which stays readable after
    // this end closes: the reply is flushed without waiting for the client to read it.
    ConnectionStream stream(connection);
    return WritePipeFrame(stream, body, error);
}

void ClosePipeConnection(std::unique_ptr<platform::PipeConnection> connection) {
    connection.reset();
}

}  // namespace common
