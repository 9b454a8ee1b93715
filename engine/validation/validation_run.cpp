/*
 * Sends a run's log lines to its host, and turns OpenSSL's pending errors into log lines.
 */
#include "engine/validation/validation_run.h"

#include <openssl/err.h>

#include "engine/validation/message_ids.h"
#include "ocspext/ocsp_errors.h"

namespace engine {

void ValidationRun::Log(MessageClass message_class, uint32_t id,
                        const std::vector<LogArgument>& arguments) const {
    host.Log(message_class, id, arguments);
}

void ValidationRun::DrainOpensslErrors(MessageClass message_class) const {
    // When the class is not logged, the error queue is still cleared, so these errors are not left
    // behind for later OpenSSL calls.
    if (!host.Logs(message_class)) {
        ERR_clear_error();
        return;
    }
    // Each drained error becomes one log line, with its text as the only insert.
    for (std::string& line : ocspext::DrainErrors())
        Log(message_class, msg::kOpensslError, {std::move(line)});
}

}  // namespace engine
