#pragma once

#include <cstdint>

#include "messages/message_ids.h"

// Message ids that the channel code keeps as its last error; names and ids are the message
// table's.
namespace common {

using MessageId = uint32_t;

using stelltext::msg::kMsgCommClientAlreadyConnected;
using stelltext::msg::kMsgCommClientNoName;
using stelltext::msg::kMsgCommClientNotConnected;
using stelltext::msg::kMsgConnectionThreadFailed;
using stelltext::msg::kMsgListenerNoHandler;
using stelltext::msg::kMsgListenerNoPipeName;
using stelltext::msg::kMsgListenerThreadFailed;
using stelltext::msg::kMsgPipeClientAlreadyOpen;
using stelltext::msg::kMsgPipeClientCannotConnect;
using stelltext::msg::kMsgPipeClientCannotSetState;
using stelltext::msg::kMsgPipeClientNoPipeName;
using stelltext::msg::kMsgPipeClientNotOpen;
using stelltext::msg::kMsgPipeFrameEmptyBody;
using stelltext::msg::kMsgPipeFrameNoMemory;
using stelltext::msg::kMsgPipeFrameReadFailed;
using stelltext::msg::kMsgPipeFrameWriteFailed;

}  // namespace common
