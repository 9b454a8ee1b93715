#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/settings/settings.h"

// The console's copy of one scope's settings: loaded from a scope, edited, stored to a scope.
namespace stellcon {

enum class Scope { kCurrentUser, kSystemUser, kDefaults };

// The scope's own registry location.
std::u16string ScopeLocation(Scope scope);

// Whose settings "the current user" are: the caller's own; for root that sudo or pkexec started,
// those of the user who started it, read and written as that user. Root started otherwise has
// none: the checks root makes use the system user's settings.
struct CurrentUser {
    bool exists = true;
    std::optional<uid_t> act_as;  // the user to act as, when it is not the caller
};
CurrentUser FindCurrentUser();

// A scope's settings as they are stored, read afresh: none, with the reason in `error`, when
// what is stored cannot be read.
struct StoredScope {
    std::unique_ptr<settings::Settings> settings;
    std::optional<uid_t> user;  // whose settings they are, when not the caller's
    std::u16string error;
};
StoredScope LoadScope(Scope scope);

class WorkingCopy {
  public:
    // The library's one copy.
    static WorkingCopy& Instance();

    // The settings that apply to the scope replace the copy. When settings are stored for the
    // scope that cannot be read, the copy stays as it was and false comes back, with the reason
    // in LoadError().
    bool Load(Scope scope);
    // Why the last load failed; empty after one that worked.
    std::u16string LoadError() const;
    // Stores the copy at the scope's own location, whatever location it was loaded from, then
    // announces the change to the service and the monitors that read that scope. Only the scope
    // the copy was last loaded from can be stored: never one whose settings were not read. The
    // UpdateVersion of a machine scope is the installer's counter: a save keeps the stored one
    // when it is higher. False when nothing was stored.
    bool Save(Scope scope);
    // Removes the current user's own settings (key and leftover file), so that the defaults
    // apply to them from their next load on; false when the key could not be removed.
    bool ResetCurrentUserToDefaults();
    // The user whose folders the copy's settings name, when it is not the caller: a folder is
    // tested for writing as that user.
    std::optional<uid_t> FolderUser() const;

    // Runs `use` on the copy under the copy's lock.
    template <class Use>
    auto With(Use&& use) {
        std::lock_guard lock(mutex_);
        return use(*settings_);
    }

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<settings::Settings> settings_ = std::make_unique<settings::Settings>();
    std::optional<Scope> held_;
    std::optional<uid_t> held_user_;
    std::u16string load_error_;
};

}  // namespace stellcon
