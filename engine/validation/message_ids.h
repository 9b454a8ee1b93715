#pragma once

#include "messages/message_ids.h"

// The engine's log lines by name; the names and ids are those of the message table.
namespace engine::msg {

using namespace stelltext::msg;

}  // namespace engine::msg
