/*
 * Two mechanisms share one mutex. TakeTurn hands out network places, either charging one at once
 * or queueing a Waiter that GrantLocked marks granted, and the Turn's destructor gives the place
 * back. Share coalesces requests by key: the leader's Land either publishes the outcome to
 * followers blocked in Follow or, when cut short with followers left, marks the flight leaderless
 * so one follower fetches again. granted_ wakes queued waiters and landed_ wakes followers.
 */
#include "engine/validation/shared_fetches.h"

namespace engine {

SharedFetches::Turn::~Turn() {
    if (owner_ != nullptr)
        owner_->GiveBack(requester_);
}

bool SharedFetches::FitsLocked(uint32_t requester) const {
    if (waiting_ >= limits_.max_waiting)
        return false;
    auto own = waiting_by_requester_.find(requester);
    return own == waiting_by_requester_.end() || own->second < limits_.max_waiting_per_requester;
}

void SharedFetches::ChargeLocked(uint32_t requester) {
    ++waiting_by_requester_[requester];
    ++waiting_;
}

void SharedFetches::GrantLocked() {
    while (waiting_ < limits_.max_waiting) {
        Waiter* next = nullptr;
        size_t fewest = SIZE_MAX;
        // The scan runs in arrival order with a strict less-than, so ties go to the earliest
        // waiter; e.g. with A holding two places and B none, a queue of A then B grants B first.
        for (Waiter& waiter : queue_) {
            if (waiter.granted || !FitsLocked(waiter.requester))
                continue;
            auto own = waiting_by_requester_.find(waiter.requester);
            const size_t held = own == waiting_by_requester_.end() ? 0 : own->second;
            if (held < fewest) {
                fewest = held;
                next = &waiter;
            }
        }
        if (next == nullptr)
            return;
        next->granted = true;
        ChargeLocked(next->requester);
    }
}

SharedFetches::Turn SharedFetches::TakeTurn(uint32_t requester, const NetworkBudget& budget,
                                            const std::function<void()>& waiting,
                                            Refusal* refusal) {
    std::unique_lock lock(mutex_);
    // A newcomer skips the queue only when it is empty, so it never overtakes waiters.
    if (queue_.empty() && FitsLocked(requester)) {
        ChargeLocked(requester);
        lock.unlock();
        if (waiting)
            waiting();
        return Turn(this, requester);
    }
    // operator[] makes a zero count, which is erased again if the request is refused.
    size_t& queued = queued_by_requester_[requester];
    if (queue_.size() >= limits_.max_queued || queued >= limits_.max_queued_per_requester) {
        if (queued == 0)
            queued_by_requester_.erase(requester);
        if (refusal != nullptr)
            *refusal = Refusal::kQueueFull;
        return Turn();
    }
    ++queued;
    auto me = queue_.insert(queue_.end(), Waiter{requester});
    GrantLocked();
    granted_.notify_all();
    if (waiting) {
        lock.unlock();
        waiting();
        lock.lock();
    }
    // The deadline ends the wait at once, the client going away within a slice.
    while (!me->granted && !budget.Spent()) {
        granted_.wait_until(lock,
                            std::min(budget.deadline(), NetworkBudget::Clock::now() + kQueueSlice));
    }
    // Read before erasing: a waiter granted just as its budget ran out keeps the place it was
    // already charged for.
    const bool granted = me->granted;
    queue_.erase(me);
    if (--queued_by_requester_[requester] == 0)
        queued_by_requester_.erase(requester);
    if (granted)
        return Turn(this, requester);
    if (refusal != nullptr)
        *refusal = Refusal::kSpent;
    return Turn();
}

void SharedFetches::GiveBack(uint32_t requester) {
    {
        std::lock_guard lock(mutex_);
        --waiting_;
        auto own = waiting_by_requester_.find(requester);
        if (own != waiting_by_requester_.end() && --own->second == 0)
            waiting_by_requester_.erase(own);
        // The freed place goes straight to the best waiter, which the notify after unlocking
        // wakes.
        GrantLocked();
    }
    granted_.notify_all();
}

std::shared_ptr<SharedFetches::Flight> SharedFetches::Join(const std::vector<uint8_t>& key,
                                                           bool* led) {
    std::lock_guard lock(mutex_);
    auto [position, added] = flights_.try_emplace(key);
    if (added)
        position->second = std::make_shared<Flight>();
    else
        ++position->second->followers;
    *led = added;
    return position->second;
}

bool SharedFetches::Follow(const std::shared_ptr<Flight>& flight, FetchOutcome* outcome) {
    std::unique_lock lock(mutex_);
    landed_.wait(lock, [&flight] { return flight->done || flight->leaderless; });
    --flight->followers;
    if (flight->done) {
        *outcome = flight->outcome;
        return true;
    }
    // Clearing the flag lets only this follower take over; the rest keep waiting on the same
    // flight.
    flight->leaderless = false;
    return false;
}

void SharedFetches::Land(const std::vector<uint8_t>& key, const std::shared_ptr<Flight>& flight,
                         const FetchOutcome& outcome) {
    {
        std::lock_guard lock(mutex_);
        // A cut-short outcome with no followers is still stored and its key erased, so a later
        // request starts a fresh flight.
        if (outcome.cut_short && flight->followers > 0) {
            flight->leaderless = true;
        } else {
            flight->outcome = outcome;
            flight->done = true;
            flights_.erase(key);
        }
    }
    landed_.notify_all();
}

}  // namespace engine
