#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/channels/revocation_messages.h"
#include "common/ipc/pipe_messages.h"
#include "common/names/kernel_object_names.h"
#include "platform/pipes/pipe_connector.h"

namespace stwtest {

inline constexpr uint32_t kRoundTripConnectBudgetMs = 30000;

// The service's answer to one request and the size of the reply's body.
struct RevocationAnswer {
    CERT_REVOCATION_STATUS status;
    size_t reply_body_bytes;
};

// Sends one request on a connection of its own to the running service's revocation channel, as
// an application's provider does; none when there was no answer or it did not parse.
inline std::optional<RevocationAnswer> AskService(const std::vector<uint8_t>& body) {
    platform::ErrorCode error = 0;
    auto connection = platform::PipeConnector::Connect(
        *common::MakePipePath(common::kRevocationChannel), kRoundTripConnectBudgetMs, &error);
    common::MessageId failed = 0;
    if (!connection || !common::WritePipeMessage(*connection, body, &failed))
        return std::nullopt;
    uint8_t kind = 0;
    auto reply = common::ReadPipeMessage(*connection, &kind, &failed);
    RevocationAnswer answer{{common::kReplyStatusSize, 0, 0, 0, 0, 0}, 0};
    if (!reply || !common::ParseRevocationReply(*reply, &answer.status))
        return std::nullopt;
    answer.reply_body_bytes = reply->size();
    return answer;
}

}  // namespace stwtest
