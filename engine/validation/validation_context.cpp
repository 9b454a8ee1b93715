#include "engine/validation/validation_context.h"

#include <openssl/err.h>

#include "engine/validation/message_ids.h"
#include "ocspext/ocsp_errors.h"

namespace engine {

uint32_t ValidationContext::SwitchOf(uint32_t message_class) const {
    switch (message_class) {
        case kClassDebug:
            return logging_debug;
        case kClassError:
            return logging_error;
        case kClassUnknown:
            return logging_unknown;
        case kClassRevoked:
            return logging_revoked;
        case kClassGood:
            return logging_good;
        default:
            return 0;
    }
}

void ValidationContext::Log(uint32_t message_class, uint32_t id,
                            std::vector<LogArgument> arguments) const {
    if (log == nullptr)
        return;
    log->Write(message_class, id, log_folder, max_log_size, SwitchOf(message_class), arguments);
}

void ValidationContext::DrainOpensslErrors(uint32_t message_class) const {
    if (SwitchOf(message_class) == 0) {
        ERR_clear_error();
        return;
    }
    for (std::string& line : ocspext::DrainErrors())
        Log(message_class, msg::kOpensslError, {std::move(line)});
}

}  // namespace engine
