#pragma once

#include "engine/validation/validation_context.h"

namespace engine {

// The messages library as the engine's log: formats the id and writes it by the class's switch.
class StelltextLog : public MessageLog {
  public:
    static StelltextLog& Instance();
    void Write(uint32_t message_class, uint32_t id, const std::u16string& folder,
               uint32_t max_log_size_kb, uint32_t logging_switch,
               const std::vector<LogArgument>& arguments) override;
};

}  // namespace engine
