#pragma once

#include "messages/message_ids.h"

// The service's texts and log lines by name, from the message table.
namespace service::msg {

using namespace stelltext::msg;

}  // namespace service::msg
