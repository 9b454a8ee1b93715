#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/channels/notification_messages.h"
#include "common/settings/user_settings_context.h"
#include "engine/crl/crl_cache.h"
#include "engine/crl/crl_index.h"
#include "engine/validation/validation_result.h"
#include "platform/crypt/certificate.h"
#include "platform/crypt/openssl_ptr.h"
#include "platform/objects/named_objects.h"
#include "service/refresh_watcher.h"
#include "service/user_record.h"

// The service's state for one (user, session) that made a request: the user's settings, the
// notifications waiting for the user's monitor and the CRLs loaded for the user. What does not
// depend on the session (the account, the watch on the user's refresh event) is the user's
// record, shared with the user's other sessions.
namespace service {

using engine::CRLIndex;

// Records kept for a monitor that has not picked them up; older ones give way.
inline constexpr size_t kNotificationQueueLimit = 20;
// The event mutex is shared with the user's monitor: a monitor that holds it longer than this
// costs the user a notification, never the service a thread.
inline constexpr uint32_t kEventMutexWaitMs = 1000;

// Stored settings versions and reload requests are read at most this often per context; a
// change announced through the refresh events is taken before the next request.
inline constexpr auto kSettingsCheckInterval = std::chrono::milliseconds(1000);
// Announced reloads of one context are at least this far apart, however often a user announces
// them: a request that comes sooner waits for the rest of the interval, then reloads.
inline constexpr auto kMinReloadInterval = std::chrono::milliseconds(500);

// Finds the certificate, valid now, whose subject prints as the given name text.
using IssuerFinder = std::function<platform::crypt::X509Ptr(const std::string& name_text)>;

using LoadCrlResult = engine::CRLLoadResult;

enum class QueueResult { kQueued, kMutexNotHad };

class UserContext : public settings::UserSettingsContext {
  public:
    // The settings are loaded at once, or taken from `same_user`, a context of the same user in
    // another session, when it has them and no reload is pending there. The record's account
    // is the one the user name denotes: its per-user objects are open to it and to root only;
    // each change the user announces reloads the settings before the next snapshot.
    UserContext(std::u16string user, uint32_t session, std::shared_ptr<UserRecord> record,
                const UserContext* same_user = nullptr);
    ~UserContext() override;
    UserContext(const UserContext&) = delete;
    UserContext& operator=(const UserContext&) = delete;

    std::u16string UserName() const override { return user_; }
    std::filesystem::path ProfileFolder() const override { return record_->profile(); }
    uint32_t session() const { return session_; }
    uid_t uid() const { return record_->uid(); }
    gid_t gid() const { return record_->gid(); }
    // The groups of a thread acting as the user with primary group `gid`.
    std::vector<gid_t> GroupsFor(gid_t gid) const { return record_->GroupsFor(gid); }
    const std::shared_ptr<UserRecord>& record() const { return record_; }
    bool is_system() const { return is_system_; }

    // Reloads stale settings first; none when the context has no settings.
    std::shared_ptr<const settings::SettingsSnapshot> GetSettingsSnapshot();
    // The user's settings changed: they are reloaded before the next snapshot.
    void RequestSettingsReload() { reload_requested_ = true; }
    // Logs the responder certificate's result and notifies it as a request's.
    void ResponderCertificateValidated(const platform::crypt::Certificate& certificate,
                                       const engine::ValidationResult& result);

    // Appends under the queue lock and the event mutex (waited on for at most kEventMutexWaitMs),
    // dropping the oldest records beyond the limit, and sets the pickup event. The pickup event
    // and the event mutex are made (or opened, when the user's monitor made them) by the first
    // notification: a session that is never notified costs no objects.
    QueueResult QueueNotification(common::Notification record);
    // A copy of the waiting records, oldest first.
    common::NotificationQueue PeekNotifications() const;
    // Removes the records with these ids: those a reply has carried to the monitor.
    void RemoveNotifications(const std::vector<uint32_t>& ids);

    std::shared_ptr<CRLIndex> GetLoadedCRL(const std::string& issuer_text) const;
    bool HasLoadedCRL(const std::string& issuer_text) const;
    void UnloadCRL(const std::string& issuer_text);
    // Keeps the CRL when none of its issuer is loaded yet, its issuer's certificate is found and
    // the signature verifies.
    LoadCrlResult LoadCRL(std::shared_ptr<CRLIndex> crl, const IssuerFinder& find_issuer);
    // Puts the CRL in place of the one held for its issuer once its issuer's certificate is
    // found and the signature verifies; otherwise the CRL held stays.
    LoadCrlResult ReplaceCRL(std::shared_ptr<CRLIndex> crl, const IssuerFinder& find_issuer);

    void MarkReleaseWhenUnused() { release_when_unused_ = true; }
    bool release_when_unused() const { return release_when_unused_; }

  private:
    // A reload was asked for, or the user announced a change this context has not loaded.
    bool ReloadPending() const;
    // Under queue_mutex_: makes the pickup event and the event mutex when missing.
    void MakeNotificationObjects();
    LoadCrlResult KeepCRL(std::shared_ptr<CRLIndex> crl, const IssuerFinder& find_issuer,
                          bool replace);

    const std::u16string user_;
    const uint32_t session_;
    const std::shared_ptr<UserRecord> record_;
    const bool is_system_;
    std::atomic<bool> release_when_unused_{false};
    mutable std::mutex check_mutex_;
    std::chrono::steady_clock::time_point next_settings_check_{};
    std::chrono::steady_clock::time_point last_reload_{};
    // The record's reload generation the settings were loaded at.
    uint64_t loaded_generation_ = 0;
    std::atomic<bool> reload_requested_{false};

    std::unique_ptr<platform::NamedEvent> pickup_event_;
    std::unique_ptr<platform::NamedMutex> event_mutex_;
    mutable std::mutex queue_mutex_;
    common::NotificationQueue queue_;

    mutable std::mutex crl_mutex_;
    std::map<std::string, std::shared_ptr<CRLIndex>> loaded_crls_;
};

class UserContextCache;

// One reference on a context, dropped when the handle goes.
class UserContextHandle {
  public:
    UserContextHandle() = default;
    UserContextHandle(UserContextCache* cache, std::shared_ptr<UserContext> context)
        : cache_(cache), context_(std::move(context)) {}
    ~UserContextHandle() { Release(); }
    UserContextHandle(UserContextHandle&& other) noexcept
        : cache_(other.cache_), context_(std::move(other.context_)) {
        other.cache_ = nullptr;
    }
    UserContextHandle& operator=(UserContextHandle&& other) noexcept;
    UserContextHandle(const UserContextHandle&) = delete;
    UserContextHandle& operator=(const UserContextHandle&) = delete;

    explicit operator bool() const { return context_ != nullptr; }
    UserContext* operator->() const { return context_.get(); }
    UserContext& operator*() const { return *context_; }
    UserContext* get() const { return context_.get(); }
    void Release();

  private:
    UserContextCache* cache_ = nullptr;
    std::shared_ptr<UserContext> context_;
};

// The service's user contexts by (user name, session), handed out by reference count.
class UserContextCache {
  public:
    // A bound on the contexts kept: beyond it the least recently used unreferenced one goes.
    // Ten thousand sessions at about 6 KB each.
    static constexpr size_t kDefaultMaxContexts = 10000;
    // A context keeps at most three descriptors open: its pickup event and event mutex once
    // the user was notified in that session, and its share of the user's refresh event. These
    // many stay for connections, files and the rest of the service.
    static constexpr size_t kDescriptorsPerContext = 3;
    static constexpr size_t kDescriptorsKeptFree = 1024;

    explicit UserContextCache(size_t max_contexts = kDefaultMaxContexts);
    // The bound the process's descriptor limit allows, at most kDefaultMaxContexts.
    static size_t MaxContextsForProcess();
    ~UserContextCache();
    UserContextCache(const UserContextCache&) = delete;
    UserContextCache& operator=(const UserContextCache&) = delete;

    // The process-wide cache; Reset destroys it with every context.
    static UserContextCache& Instance();
    static void Reset();

    // The context of (user, session), made when missing. A new context of a user other than
    // "SYSTEM" keeps the profile folder recorded for the account (the request's folder counts
    // only when it names that same folder); the system user's keeps the system profile folder.
    // None for a user name without an account, or when the cache is full of contexts in use.
    UserContextHandle Acquire(std::u16string_view user, uint32_t session,
                              std::u16string_view profile);
    // Whether a context of `user` is kept whose account is `uid`.
    bool KeepsUserAs(std::u16string_view user, uid_t uid);
    size_t Count();
    // By position in (user, session) order; a position at or beyond the count gives none.
    UserContextHandle AcquireAt(size_t position);
    void Remove(std::u16string_view user, uint32_t session);

  private:
    friend class UserContextHandle;
    using Key = std::pair<std::u16string, uint32_t>;
    struct Entry {
        std::shared_ptr<UserContext> context;
        uint32_t references = 0;
        uint64_t last_used = 0;
    };

    void Release(const std::shared_ptr<UserContext>& context);
    // Under the mutex: drops the least recently used unreferenced context other than the system
    // user's; false when every context is in use.
    bool EvictOne(std::vector<std::shared_ptr<UserContext>>& doomed);

    const size_t max_contexts_;
    const std::shared_ptr<RefreshWatcher> refresh_watcher_;
    // Only the service's own threads use the cache: a lock of the process is enough.
    std::mutex mutex_;
    std::map<Key, Entry> contexts_;
    uint64_t use_clock_ = 0;
};

}  // namespace service
