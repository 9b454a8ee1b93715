#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/crl/crl_cache.h"
#include "service/user_context.h"

// The service's CRL update thread: about once a second, while the server product is installed,
// it runs a CRL cache pass for the system user's context.
namespace service {

inline constexpr auto kCrlUpdateInterval = std::chrono::milliseconds(1000);

// The system stores' certificate, valid now, whose subject prints as the name text.
platform::crypt::X509Ptr FindSystemIssuer(const std::string& name_text);

// A user context as the CRL cache sees it; the context's CRLs are checked against issuers found
// by `find_issuer`.
class ContextCRLTarget : public engine::CRLCacheTarget {
  public:
    ContextCRLTarget(UserContext& context, IssuerFinder find_issuer)
        : context_(context), find_issuer_(std::move(find_issuer)) {}
    // From a snapshot of the context's settings, which the pass's log lines then follow.
    std::optional<engine::CRLCachePolicy> CachePolicy() override;
    void Log(uint32_t id, const std::vector<std::u16string>& arguments) override;
    bool HasLoadedCRL(const std::string& issuer_text) override {
        return context_.HasLoadedCRL(issuer_text);
    }
    void UnloadCRL(const std::string& issuer_text) override { context_.UnloadCRL(issuer_text); }
    engine::CRLLoadResult LoadCRL(std::shared_ptr<CRLIndex> crl) override {
        return context_.LoadCRL(std::move(crl), find_issuer_);
    }
    engine::CRLLoadResult ReplaceCRL(std::shared_ptr<CRLIndex> crl) override {
        return context_.ReplaceCRL(std::move(crl), find_issuer_);
    }

  private:
    UserContext& context_;
    const IssuerFinder find_issuer_;
    std::shared_ptr<const settings::SettingsSnapshot> snapshot_;  // the pass's; none before it asks
};

// The CRL cache's policy in a user's settings.
engine::CRLCachePolicy CRLCachePolicyOf(const settings::SettingsSnapshot& settings);

class CRLUpdateThread {
  public:
    explicit CRLUpdateThread(UserContextCache& cache) : cache_(cache) {}
    ~CRLUpdateThread() { StopCRLUpdateThread(); }
    CRLUpdateThread(const CRLUpdateThread&) = delete;
    CRLUpdateThread& operator=(const CRLUpdateThread&) = delete;

    // True when the thread runs.
    bool StartCRLUpdateThread();
    // Ends the pass under way after its current location and waits for the thread.
    void StopCRLUpdateThread();

  private:
    void Run();

    UserContextCache& cache_;
    engine::CRLCache crl_cache_;
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace service
