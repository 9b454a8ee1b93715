/*
 * Per-user, per-session state of the service and the cache that shares it. A UserContext holds the
 * user's settings snapshot with its reload and staleness checks. It also holds a bounded
 * notification queue, signalled through a named event under a named mutex, and the CRLs loaded for
 * the user, keyed by issuer text. UserContextCache keeps contexts in a map ordered by (user,
 * session) and counts references through UserContextHandle. When it is full, it evicts the least
 * recently used context that is unreferenced and not the system user's. Contexts are built outside
 * the cache's lock, and removed ones are moved into a local declared before the lock, so they are
 * destroyed after it is released.
 */
#include "service/user_context.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "common/names/kernel_object_names.h"
#include "platform/crypt/name_string.h"
#include "platform/identity.h"
#include "platform/registry/user_hives.h"
#include "platform/text.h"
#include "service/notification_channel.h"

namespace service {
namespace {

// Both results count as holding the mutex.
bool Taken(uint32_t wait) {
    return wait == platform::kWaitObject0 || wait == platform::kWaitAbandoned;
}

// Function-local statics are built on first use; Reset swaps the instance out under InstanceGuard.
std::unique_ptr<UserContextCache>& InstanceSlot() {
    static std::unique_ptr<UserContextCache> instance;
    return instance;
}

std::mutex& InstanceGuard() {
    static std::mutex guard;
    return guard;
}

}  // namespace

UserContext::UserContext(std::u16string user, uint32_t session, std::shared_ptr<UserRecord> record,
                         const UserContext* same_user)
    : user_(std::move(user)),
      session_(session),
      record_(std::move(record)),
      is_system_(user_ == platform::kSystemUserName) {
    // Read before the settings: a change announced meanwhile is loaded at the first request.
    const uint64_t generation = record_->reload_generation();
    // A user's settings do not depend on the session: a user's new session takes them from
    // another one, with the time of their next staleness check, saving the registry reads
    // that make most of a new context's cost.
    if (same_user != nullptr && !same_user->ReloadPending() && AdoptSettingsOf(*same_user)) {
        // Only the other context's lock is needed: this context is not yet shared, so its own
        // fields are written unguarded.
        std::lock_guard lock(same_user->check_mutex_);
        next_settings_check_ = same_user->next_settings_check_;
    } else {
        ReloadUserSettings();
    }
    loaded_generation_ = generation;
    last_reload_ = std::chrono::steady_clock::now();
}

UserContext::~UserContext() {
    if (auto hive = LoadedHiveName())
        platform::registry::DetachUserHive(*hive);
}

bool UserContext::ReloadPending() const {
    std::lock_guard lock(check_mutex_);
    return reload_requested_ || loaded_generation_ != record_->reload_generation();
}

std::shared_ptr<const settings::SettingsSnapshot> UserContext::GetSettingsSnapshot() {
    // Reading the stored versions opens the registry: done once per interval, not per request.
    bool check = false;
    bool reload = false;
    std::chrono::steady_clock::duration wait{};
    {
        std::lock_guard lock(check_mutex_);
        const auto now = std::chrono::steady_clock::now();
        const uint64_t generation = record_->reload_generation();
        // exchange clears the request under the lock, so racing callers reload once. Reloads are
        // spaced kMinReloadInterval apart: a request half an interval after the last reload waits
        // the other half. last_reload_ becomes the moment that reload will happen, and the next
        // staleness check is pushed past it.
        if (reload_requested_.exchange(false) || generation != loaded_generation_) {
            loaded_generation_ = generation;
            reload = true;
            const auto allowed = last_reload_ + kMinReloadInterval;
            if (now < allowed)
                wait = allowed - now;
            last_reload_ = now + wait;
            next_settings_check_ = last_reload_ + kSettingsCheckInterval;
        } else if (now >= next_settings_check_) {
            next_settings_check_ = now + kSettingsCheckInterval;
            check = true;
        }
    }
    if (reload) {
        // The sleep and the reload run without check_mutex_; other callers meanwhile measure from
        // the new last_reload_ and do not reload again for the same change.
        std::this_thread::sleep_for(wait);
        ReloadUserSettings();
    } else if (check) {
        RefreshSettingsIfStale();
    }
    // A request needing neither returns the current snapshot without opening the registry.
    return TakeSnapshot();
}

void UserContext::ResponderCertificateValidated(const platform::crypt::Certificate& certificate,
                                                const engine::ValidationResult& result) {
    const std::shared_ptr<const settings::SettingsSnapshot> snapshot = TakeSnapshot();
    if (!snapshot)
        return;
    const std::u16string name = platform::crypt::DisplayName(certificate);
    LogValidationResult(result, *snapshot, name);
    // The system user's results are logged, but the monitor is not notified.
    if (!is_system_)
        NotifyMonitor(name, result, this, snapshot.get());
}

void UserContext::MakeNotificationObjects() {
    // Without a name nothing is made, event_mutex_ stays empty and QueueNotification returns
    // kMutexNotHad.
    const auto pickup_name = common::MakePickupEventName(user_, static_cast<int>(session_));
    if (!pickup_name)
        return;
    platform::ErrorCode error = platform::kErrorSuccess;
    if (!pickup_event_)
        pickup_event_ = platform::NamedEvent::Create(*pickup_name, false,
                                                     platform::ObjectScope::User, uid(), &error);
    if (!event_mutex_) {
        if (auto mutex_name = common::MakeEventMutexName(*pickup_name))
            event_mutex_ = platform::NamedMutex::Create(*mutex_name, false,
                                                        platform::ObjectScope::User, uid(), &error);
    }
}

QueueResult UserContext::QueueNotification(common::Notification record) {
    std::lock_guard lock(queue_mutex_);
    if (!pickup_event_ || !event_mutex_)
        MakeNotificationObjects();
    // The named mutex is shared with the queue's reader; if it is not taken within
    // kEventMutexWaitMs, the record is not queued.
    if (!event_mutex_ || !Taken(event_mutex_->Wait(kEventMutexWaitMs)))
        return QueueResult::kMutexNotHad;
    // The oldest records go first, so the queue never exceeds kNotificationQueueLimit and the new
    // record is always kept.
    while (queue_.size() >= kNotificationQueueLimit)
        queue_.pop_front();
    queue_.push_back(std::move(record));
    // Set after the push, so a reader woken by it finds the record.
    if (pickup_event_)
        pickup_event_->Set();
    event_mutex_->Release();
    return QueueResult::kQueued;
}

common::NotificationQueue UserContext::PeekNotifications() const {
    std::lock_guard lock(queue_mutex_);
    // A copy taken under the lock; records stay queued until RemoveNotifications names their ids.
    return queue_;
}

void UserContext::RemoveNotifications(const std::vector<uint32_t>& ids) {
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&ids](const common::Notification& record) {
        // Every record whose id is listed goes; ids not queued are ignored.
        return std::find(ids.begin(), ids.end(), record.id) != ids.end();
    });
}

std::shared_ptr<CRLIndex> UserContext::GetLoadedCRL(const std::string& issuer_text) const {
    std::lock_guard lock(crl_mutex_);
    auto found = loaded_crls_.find(issuer_text);
    return found == loaded_crls_.end() ? nullptr : found->second;
}

bool UserContext::HasLoadedCRL(const std::string& issuer_text) const {
    std::lock_guard lock(crl_mutex_);
    return loaded_crls_.count(issuer_text) != 0;
}

void UserContext::UnloadCRL(const std::string& issuer_text) {
    // Declared before the lock, so the unloaded CRL is freed after crl_mutex_ is unlocked.
    std::shared_ptr<CRLIndex> gone;
    std::lock_guard lock(crl_mutex_);
    auto found = loaded_crls_.find(issuer_text);
    if (found != loaded_crls_.end()) {
        gone = std::move(found->second);
        loaded_crls_.erase(found);
    }
}

LoadCrlResult UserContext::LoadCRL(std::shared_ptr<CRLIndex> crl, const IssuerFinder& find_issuer) {
    return KeepCRL(std::move(crl), find_issuer, false);
}

LoadCrlResult UserContext::ReplaceCRL(std::shared_ptr<CRLIndex> crl,
                                      const IssuerFinder& find_issuer) {
    return KeepCRL(std::move(crl), find_issuer, true);
}

LoadCrlResult UserContext::KeepCRL(std::shared_ptr<CRLIndex> crl, const IssuerFinder& find_issuer,
                                   bool replace) {
    if (!crl)
        return LoadCrlResult::kNotLoaded;
    const std::string key = crl->IssuerText();
    // This early check spares the issuer search when not replacing; the insert below checks again,
    // since another thread may have loaded the same issuer meanwhile.
    if (key.empty() || (!replace && HasLoadedCRL(key)))
        return LoadCrlResult::kNotLoaded;
    // The issuer search and the signature check run outside the lock: lookups go on meanwhile.
    platform::crypt::X509Ptr issuer = find_issuer ? find_issuer(key) : nullptr;
    if (!issuer)
        return LoadCrlResult::kIssuerNotFound;
    if (!crl->VerifySignature(issuer.get()))
        return LoadCrlResult::kNotLoaded;
    // Declared before the lock: a replaced CRL is let go of after the lock is released.
    std::shared_ptr<CRLIndex> gone;
    std::lock_guard lock(crl_mutex_);
    // Inserts only if the issuer is absent; when replacing, the old CRL moves into `gone`.
    auto [position, inserted] = loaded_crls_.try_emplace(key, crl);
    if (!inserted) {
        if (!replace)
            return LoadCrlResult::kNotLoaded;
        gone = std::exchange(position->second, std::move(crl));
    }
    return LoadCrlResult::kLoaded;
}

UserContextHandle& UserContextHandle::operator=(UserContextHandle&& other) noexcept {
    if (this != &other) {
        // This handle's own reference is given back first; `other` is left without a cache, so its
        // Release does nothing.
        Release();
        cache_ = other.cache_;
        context_ = std::move(other.context_);
        other.cache_ = nullptr;
    }
    return *this;
}

void UserContextHandle::Release() {
    if (cache_ != nullptr && context_)
        cache_->Release(context_);
    cache_ = nullptr;
    context_.reset();
}

UserContextCache::UserContextCache(size_t max_contexts)
    : max_contexts_(max_contexts), refresh_watcher_(RefreshWatcher::Start()) {}

UserContextCache::~UserContextCache() {
    // Contexts are swapped out under the lock and destroyed after it is released.
    std::map<Key, Entry> doomed;
    {
        std::lock_guard lock(mutex_);
        doomed.swap(contexts_);
    }
}

size_t UserContextCache::MaxContextsForProcess() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return kDefaultMaxContexts;
    const size_t limit = static_cast<size_t>(files.rlim_cur);
    // Above twice kDescriptorsKeptFree that many descriptors stay free, otherwise half the limit
    // is used; the rest is divided by kDescriptorsPerContext and capped at kDefaultMaxContexts,
    // the value also used with no limit or a failed getrlimit.
    const size_t room = limit > 2 * kDescriptorsKeptFree ? limit - kDescriptorsKeptFree : limit / 2;
    return std::min(kDefaultMaxContexts, room / kDescriptorsPerContext);
}

UserContextCache& UserContextCache::Instance() {
    std::lock_guard lock(InstanceGuard());
    auto& slot = InstanceSlot();
    if (!slot)
        slot = std::make_unique<UserContextCache>(MaxContextsForProcess());
    return *slot;
}

void UserContextCache::Reset() {
    // Declared before the lock, so the old instance is destroyed after InstanceGuard is released;
    // the next Instance builds a new one.
    std::unique_ptr<UserContextCache> doomed;
    std::lock_guard lock(InstanceGuard());
    doomed.swap(InstanceSlot());
}

UserContextHandle UserContextCache::Acquire(std::u16string_view user, uint32_t session,
                                            std::u16string_view /*profile*/) {
    Key key{std::u16string(user), session};
    std::vector<std::shared_ptr<UserContext>> doomed;
    std::shared_ptr<UserContext> same_user;
    {
        std::lock_guard lock(mutex_);
        // Gives the exact entry or the next in order. With (a,1) and (a,3) kept, a request for
        // (a,2) lands on (a,3), while one for (a,4) lands past it and prev finds (a,3).
        auto found = contexts_.lower_bound(key);
        if (found != contexts_.end() && found->first == key) {
            // A hit takes a reference and stamps the use clock that EvictOne treats as age.
            ++found->second.references;
            found->second.last_used = ++use_clock_;
            return UserContextHandle(this, found->second.context);
        }
        // The user's contexts are next to each other in (user, session) order.
        if (found != contexts_.end() && found->first.first == key.first)
            same_user = found->second.context;
        else if (found != contexts_.begin() && std::prev(found)->first.first == key.first)
            same_user = std::prev(found)->second.context;
    }
    // The profile a context keeps is the one recorded for the account, so the folder a request
    // names never decides where a user's hive, settings file or logs are taken from. A known
    // user's new session shares the record of the user's other sessions.
    std::shared_ptr<UserRecord> record =
        same_user ? same_user->record() : UserRecord::Make(user, refresh_watcher_);
    // A new user whose record cannot be made gets an empty handle.
    if (!record)
        return {};
    // Made outside the lock: loading settings may take a while and must not stall other users.
    auto context =
        std::make_shared<UserContext>(key.first, session, std::move(record), same_user.get());
    // Dropped before the lock, so a context removed meanwhile is not freed while mutex_ is held.
    same_user.reset();
    std::lock_guard lock(mutex_);
    auto found = contexts_.find(key);
    // Another thread may have inserted this key meanwhile; its entry wins, and the context built
    // here is freed after the lock.
    if (found == contexts_.end()) {
        // When every context is referenced or the system user's, nothing can go and an empty
        // handle is returned.
        if (contexts_.size() >= max_contexts_ && !EvictOne(doomed))
            return {};
        found = contexts_.emplace(key, Entry{std::move(context), 0, 0}).first;
    }
    ++found->second.references;
    found->second.last_used = ++use_clock_;
    return UserContextHandle(this, found->second.context);
}

bool UserContextCache::EvictOne(std::vector<std::shared_ptr<UserContext>>& doomed) {
    auto oldest = contexts_.end();
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
        if (it->second.references != 0 || it->second.context->is_system())
            continue;
        if (oldest == contexts_.end() || it->second.last_used < oldest->second.last_used)
            oldest = it;
    }
    if (oldest == contexts_.end())
        return false;
    doomed.push_back(std::move(oldest->second.context));
    contexts_.erase(oldest);
    return true;
}

void UserContextCache::Release(const std::shared_ptr<UserContext>& context) {
    std::shared_ptr<UserContext> doomed;
    std::lock_guard lock(mutex_);
    auto found = contexts_.find(Key{context->UserName(), context->session()});
    // A context removed meanwhile is no longer counted here; its handles keep it alive.
    if (found == contexts_.end() || found->second.context != context)
        return;
    if (found->second.references > 0)
        --found->second.references;
    // Unreferenced contexts stay cached for reuse unless marked release_when_unused.
    if (found->second.references == 0 && context->release_when_unused()) {
        doomed = std::move(found->second.context);
        contexts_.erase(found);
    }
}

bool UserContextCache::KeepsUserAs(std::u16string_view user, uid_t uid) {
    std::lock_guard lock(mutex_);
    // Session 0 is the smallest key, so lower_bound reaches the user's first session; only that
    // context's uid is compared.
    auto found = contexts_.lower_bound(Key{std::u16string(user), 0});
    return found != contexts_.end() && found->first.first == user &&
           found->second.context->uid() == uid;
}

size_t UserContextCache::Count() {
    std::lock_guard lock(mutex_);
    return contexts_.size();
}

// Positions follow key order and shift when entries are added or removed between calls; no use
// stamp is taken, so walking the cache does not make contexts look recent.
UserContextHandle UserContextCache::AcquireAt(size_t position) {
    std::lock_guard lock(mutex_);
    if (position >= contexts_.size())
        return {};
    auto it = std::next(contexts_.begin(), static_cast<std::ptrdiff_t>(position));
    ++it->second.references;
    return UserContextHandle(this, it->second.context);
}

void UserContextCache::Remove(std::u16string_view user, uint32_t session) {
    // Declared before the lock, so the removed context is destroyed after mutex_ is released.
    std::shared_ptr<UserContext> doomed;
    std::lock_guard lock(mutex_);
    auto found = contexts_.find(Key{std::u16string(user), session});
    if (found != contexts_.end()) {
        doomed = std::move(found->second.context);
        contexts_.erase(found);
    }
}

}  // namespace service
