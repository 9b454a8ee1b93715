#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/settings/settings.h"

// The console's copy of one scope's settings: loaded from a scope, edited, stored to a scope.
namespace stellcon {

enum class Scope { kCurrentUser, kSystemUser, kDefaults };

// The scope's own registry location.
std::u16string ScopeLocation(Scope scope);

// The settings that apply to the scope now, as they are stored, read afresh.
std::unique_ptr<settings::Settings> LoadScope(Scope scope);

class WorkingCopy {
  public:
    // The library's one copy.
    static WorkingCopy& Instance();

    // The settings that apply to the scope now replace the copy.
    void Load(Scope scope);
    // Stores the copy at the scope's own location, whatever location it was loaded from, then
    // announces the change to the service and the monitors that read that scope. The
    // UpdateVersion of a machine scope is the installer's counter: a save keeps the stored one
    // when it is higher. False when nothing was stored.
    bool Save(Scope scope);
    // Removes the current user's own settings (key and leftover file), so that the defaults
    // apply to them from their next load on; false when the key could not be removed.
    bool ResetCurrentUserToDefaults();

    // Runs `use` on the copy under the copy's lock.
    template <class Use>
    auto With(Use&& use) {
        std::lock_guard lock(mutex_);
        return use(*settings_);
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<settings::Settings> settings_ = std::make_unique<settings::Settings>();
};

}  // namespace stellcon
