#include "provider/stellcapi/session_id.h"

#include <sys/types.h>

#include <mutex>

#include "platform/identity.h"
#include "platform/unique_fd.h"

namespace provider {
namespace {

// Asked on every call for the calling process: its file stays open and is read again, and is
// opened anew for another process (a forked child asks for its own).
class KeptSessionFile {
  public:
    uint32_t SessionOf(pid_t pid) {
        std::lock_guard lock(mutex_);
        if (pid != kept_pid_ || !file_.ok()) {
            file_ = platform::UniqueFd(platform::AuditSessionFile(pid));
            kept_pid_ = pid;
        }
        return file_.ok() ? platform::ReadAuditSessionId(file_.get()).value_or(0) : 0;
    }

  private:
    std::mutex mutex_;
    pid_t kept_pid_ = 0;
    platform::UniqueFd file_;
};

}  // namespace

uint32_t GetProcessSessionId(uint32_t process_id) {
    static KeptSessionFile kept;
    return kept.SessionOf(static_cast<pid_t>(process_id));
}

}  // namespace provider
