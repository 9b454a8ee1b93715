#include "engine/validation/shared_fetches.h"

namespace engine {

SharedFetches::Turn::~Turn() {
    if (owner_ != nullptr)
        owner_->GiveBack(requester_);
}

SharedFetches::Turn SharedFetches::TakeTurn(uint32_t requester) {
    std::lock_guard lock(mutex_);
    if (waiting_ >= limits_.max_waiting)
        return Turn();
    size_t& own = waiting_by_requester_[requester];
    if (own >= limits_.max_waiting_per_requester) {
        if (own == 0)
            waiting_by_requester_.erase(requester);
        return Turn();
    }
    ++own;
    ++waiting_;
    return Turn(this, requester);
}

void SharedFetches::GiveBack(uint32_t requester) {
    std::lock_guard lock(mutex_);
    --waiting_;
    auto own = waiting_by_requester_.find(requester);
    if (own != waiting_by_requester_.end() && --own->second == 0)
        waiting_by_requester_.erase(own);
}

std::shared_ptr<SharedFetches::Flight> SharedFetches::Join(const std::vector<uint8_t>& key,
                                                           bool* led) {
    std::lock_guard lock(mutex_);
    auto [position, added] = flights_.try_emplace(key);
    if (added)
        position->second = std::make_shared<Flight>();
    *led = added;
    return position->second;
}

void SharedFetches::Land(const std::vector<uint8_t>& key, const std::shared_ptr<Flight>& flight,
                         const FetchOutcome& outcome) {
    {
        std::lock_guard lock(mutex_);
        flight->outcome = outcome;
        flight->done = true;
        flights_.erase(key);
    }
    landed_.notify_all();
}

}  // namespace engine
