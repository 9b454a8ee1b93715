/*
 * Runs the CRL cache's update passes on a thread of their own and presents each system-user
 * context to the cache as a target. The context supplies a settings snapshot that becomes the
 * cache policy and decides where the pass logs. CRLs are loaded into or replaced in the context,
 * checked against issuers from the system stores. Between passes the loop sleeps on a condition
 * variable, and stopping wakes it at once.
 */
#include "service/crl_update_thread.h"

#include <time.h>

#include <ctime>

#include "common/cert/cert_lookup.h"
#include "common/helpers/user_helpers.h"
#include "common/settings/settings_log.h"
#include "platform/impersonation.h"

namespace service {
namespace {

// The steady clock counts the time the machine sleeps too: a CRL ages while it does.
engine::CRLClock ReadCRLClock() {
    // Pairs wall-clock seconds with seconds since boot; CLOCK_BOOTTIME keeps counting while the
    // machine is suspended.
    timespec since_boot{};
    clock_gettime(CLOCK_BOOTTIME, &since_boot);
    return {static_cast<int64_t>(std::time(nullptr)), static_cast<int64_t>(since_boot.tv_sec)};
}

}  // namespace

// The search uses the current time, so only a certificate valid now is returned; when none is
// found the result is a null pointer.
platform::crypt::X509Ptr FindSystemIssuer(const std::string& name_text) {
    std::optional<platform::crypt::Certificate> found =
        common::FindCertBySubjectText(name_text, std::time(nullptr));
    return found ? found->CopyX509() : nullptr;
}

engine::CRLCachePolicy CRLCachePolicyOf(const settings::SettingsSnapshot& settings) {
    engine::CRLCachePolicy policy;
    policy.folder = settings.CRLDirectory();
    policy.caching = settings.GetEnableCRLCaching();
    // Each CRL URL named in the settings gets its own refresh period.
    for (const auto& [url, entry] : settings.GetCRLCacheEntries())
        policy.periods.emplace(url, entry.Period);
    policy.fetch.use_proxy = settings.GetUseProxy();
    policy.fetch.proxy_host = settings.ProxyHost();
    policy.fetch.proxy_port = static_cast<uint16_t>(settings.GetProxyPort());
    policy.fetch.proxy_name = settings.ProxyName();
    policy.fetch.proxy_password = settings.ProxyPassword();
    return policy;
}

std::optional<engine::CRLCachePolicy> ContextCRLTarget::CachePolicy() {
    // The snapshot is kept in the target so that the same pass's Log calls use this snapshot's log
    // folder, size limit and switch; without a snapshot the pass gets no policy and Log writes
    // nothing.
    snapshot_ = context_.GetSettingsSnapshot();
    if (!snapshot_)
        return std::nullopt;
    return CRLCachePolicyOf(*snapshot_);
}

void ContextCRLTarget::Log(uint32_t id, const std::vector<std::u16string>& arguments) {
    if (!snapshot_)
        return;
    constexpr auto kCrl = static_cast<uint32_t>(stelltext::MessageClass::Crl);
    const std::vector<stelltext::MessageArg> inserts(arguments.begin(), arguments.end());
    stelltext::LogMessageText(kCrl, id, snapshot_->LogDirectory(), snapshot_->GetMaxLogSize(),
                              settings::LoggingSwitchOf(*snapshot_, kCrl), inserts);
}

bool CRLUpdateThread::StartCRLUpdateThread() {
    if (thread_.joinable())
        return true;
    // Running is set before the thread starts, so Run's first loop check already sees it true.
    crl_cache_.SetRunning(true);
    thread_ = platform::StartThread([this] { Run(); });
    return thread_.joinable();
}

void CRLUpdateThread::StopCRLUpdateThread() {
    {
        // Clearing the flag under the wake mutex keeps Run from testing its predicate just before
        // the change and then sleeping through the notification.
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
            // The context count is read again at each step, and a stop ends the pass between
            // contexts; contexts that are missing or not the system user's are skipped.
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
        // Waits up to kCrlUpdateInterval, returning early as soon as a stop clears the running
        // flag.
        wake_.wait_for(lock, kCrlUpdateInterval, [this] { return !crl_cache_.running(); });
    }
}

}  // namespace service
