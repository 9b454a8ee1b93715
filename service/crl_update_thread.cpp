#include "service/crl_update_thread.h"

#include <time.h>

#include <ctime>

#include "common/cert/cert_lookup.h"
#include "common/helpers/user_helpers.h"
#include "platform/impersonation.h"

namespace service {
namespace {

// The steady clock counts the time the machine sleeps too: a CRL ages while it does.
engine::CRLClock ReadCRLClock() {
    timespec since_boot{};
    clock_gettime(CLOCK_BOOTTIME, &since_boot);
    return {static_cast<int64_t>(std::time(nullptr)), static_cast<int64_t>(since_boot.tv_sec)};
}

}  // namespace

platform::crypt::X509Ptr FindSystemIssuer(const std::string& name_text) {
    std::optional<platform::crypt::Certificate> found =
        common::FindCertBySubjectText(name_text, std::time(nullptr));
    return found ? found->CopyX509() : nullptr;
}

bool CRLUpdateThread::StartCRLUpdateThread() {
    if (thread_.joinable())
        return true;
    crl_cache_.SetRunning(true);
    thread_ = platform::StartThread([this] { Run(); });
    return thread_.joinable();
}

void CRLUpdateThread::StopCRLUpdateThread() {
    {
        std::lock_guard lock(wake_mutex_);
        crl_cache_.SetRunning(false);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CRLUpdateThread::Run() {
    while (crl_cache_.running()) {
        if (common::IsDravEInstalled()) {
            for (size_t position = 0; position < cache_.Count() && crl_cache_.running();
                 ++position) {
                UserContextHandle context = cache_.AcquireAt(position);
                if (!context || !context->is_system())
                    continue;
                ContextCRLTarget target(*context, FindSystemIssuer);
                crl_cache_.UpdateCRLs(target, ReadCRLClock());
            }
        }
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, kCrlUpdateInterval, [this] { return !crl_cache_.running(); });
    }
}

}  // namespace service
