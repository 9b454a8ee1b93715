#pragma once

#include "messages/message_ids.h"

// The CRL cache's log lines (all in the CRL class) by name, from the message table.
namespace engine::msg {

using namespace stelltext::msg;

}  // namespace engine::msg
