#include "provider/stellcapi/session_id.h"

#include <sys/types.h>

#include "platform/identity.h"

namespace provider {

uint32_t GetProcessSessionId(uint32_t process_id) {
    return platform::AuditSessionId(static_cast<pid_t>(process_id)).value_or(0);
}

}  // namespace provider
