#pragma once

#include <cstdint>

// Message ids that the channel code keeps as its last error; their texts are in the message table.
namespace common {

using MessageId = uint32_t;

inline constexpr MessageId kMsgPipeClientAlreadyOpen = 0xE1020201;
inline constexpr MessageId kMsgPipeClientCannotConnect = 0xE1020202;
inline constexpr MessageId kMsgPipeClientCannotSetState = 0xE1020203;
inline constexpr MessageId kMsgPipeClientNotOpen = 0xE1020204;
inline constexpr MessageId kMsgPipeFrameEmptyBody = 0xE1020205;
inline constexpr MessageId kMsgPipeFrameNoMemory = 0xE1020206;
inline constexpr MessageId kMsgPipeFrameWriteFailed = 0xE1020207;
inline constexpr MessageId kMsgPipeFrameReadFailed = 0xE1020208;
inline constexpr MessageId kMsgPipeClientNoPipeName = 0xE1020209;
inline constexpr MessageId kMsgListenerThreadFailed = 0xE102020A;
inline constexpr MessageId kMsgConnectionThreadFailed = 0xE102020B;
inline constexpr MessageId kMsgListenerNoPipeName = 0xE102020C;
inline constexpr MessageId kMsgListenerNoHandler = 0xE102020D;
inline constexpr MessageId kMsgCommClientAlreadyConnected = 0xE1020224;
inline constexpr MessageId kMsgCommClientNoName = 0xE1020225;
inline constexpr MessageId kMsgCommClientNotConnected = 0xE1020226;

}  // namespace common
