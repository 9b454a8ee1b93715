/*
 * Keeps, per responder URL and under one mutex, the time-outs in a row, the failure to give again
 * and when the next probe may run. Admit decides each exchange. Answered, TimedOut or Inconclusive
 * must then report how an admitted exchange ended, passing back its Admission. A kProbe admission
 * sets a flag that keeps every other exchange down until that report.
 */
#include "engine/validation/responder_health.h"

namespace engine {

ResponderHealth::Admission ResponderHealth::Admit(const std::string& url, Clock::time_point now,
                                                  Failure* failure) {
    std::lock_guard lock(mutex_);
    auto found = responders_.find(url);
    // Entries are made only by TimedOut, so with the threshold at one every tracked responder is
    // down.
    if (found == responders_.end() || found->second.timeouts < kTimeoutsBeforeDown)
        return Admission::kAsk;
    State& state = found->second;
    if (!state.probing && now >= state.retry_at) {
        state.probing = true;
        return Admission::kProbe;
    }
    *failure = state.failure;
    return Admission::kDown;
}

bool ResponderHealth::IsDown(const std::string& url) {
    std::lock_guard lock(mutex_);
    auto found = responders_.find(url);
    return found != responders_.end() && found->second.timeouts >= kTimeoutsBeforeDown;
}

void ResponderHealth::Answered(const std::string& url) {
    std::lock_guard lock(mutex_);
    responders_.erase(url);
}

void ResponderHealth::TimedOut(const std::string& url, Admission admitted, const Failure& failure,
                               Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = responders_.find(url);
    if (found == responders_.end()) {
        // At the cap a new responder's time-out is dropped, and the responder stays untracked.
        if (responders_.size() >= kMaxTrackedResponders)
            return;
        found = responders_.try_emplace(url).first;
    }
    State& state = found->second;
    if (admitted == Admission::kProbe)
        state.probing = false;
    ++state.timeouts;
    state.failure = failure;
    if (state.timeouts >= kTimeoutsBeforeDown)
        state.retry_at = now + kDownRetryAfter;
}

void ResponderHealth::Inconclusive(const std::string& url, Admission admitted) {
    if (admitted != Admission::kProbe)
        return;
    std::lock_guard lock(mutex_);
    if (auto found = responders_.find(url); found != responders_.end())
        found->second.probing = false;
}

}  // namespace engine
