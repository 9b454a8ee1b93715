#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/validation/network_budget.h"
#include "engine/validation/ocsp_client.h"
#include "engine/validation/validation_result.h"

// The validator's requests that go past the response cache to the responders: how many may ask
// the responders at once, so that one requester's checks never take every place, the others
// waiting for a place fairly within their own budget, and one exchange for requests about the same
// certificate under the same response policy that arrive while it is under way.
namespace engine {

// What the responders said of a certificate, before the requester's own CRLs and policy.
struct FetchOutcome {
    uint32_t code = kResultUnknown;
    ValidationResult result;
    AnswerDetails answer;
    // The exchange ended for its own request's sake (that request's budget ran out or its
    // client went) before the responders decided: it is no answer for anyone else.
    bool cut_short = false;
    // Too many requests waited for the network to let this one wait too: it has no answer.
    bool unanswered = false;
};

// How many requests may ask the responders at once, in all and of one requester, and how many
// more may wait for one of those places.
struct NetworkLimits {
    size_t max_waiting = SIZE_MAX;
    size_t max_waiting_per_requester = SIZE_MAX;
    size_t max_queued = SIZE_MAX;
    size_t max_queued_per_requester = SIZE_MAX;
};

// How often a request waiting for a place looks whether its client went away.
inline constexpr std::chrono::milliseconds kQueueSlice{100};

class SharedFetches {
  public:
    explicit SharedFetches(const NetworkLimits& limits) : limits_(limits) {}
    SharedFetches(const SharedFetches&) = delete;
    SharedFetches& operator=(const SharedFetches&) = delete;

    // A place among the requests that wait on the network, held while it lives.
    class Turn {
      public:
        Turn() = default;
        Turn(SharedFetches* owner, uint32_t requester) : owner_(owner), requester_(requester) {}
        ~Turn();
        Turn(Turn&& other) noexcept : owner_(other.owner_), requester_(other.requester_) {
            other.owner_ = nullptr;
        }
        Turn& operator=(Turn&&) = delete;
        explicit operator bool() const { return owner_ != nullptr; }

      private:
        SharedFetches* owner_ = nullptr;
        uint32_t requester_ = 0;
    };
    enum class Refusal {
        kNone,
        kSpent,      // the request's budget ran out (or its client went) before a place was free
        kQueueFull,  // too many requests wait already: this one was not let wait at all
    };
    // A place, once one is free within the request's budget. Places go first to the requester
    // holding the fewest, then in order of arrival, so no requester's queue holds up another's.
    // `waiting` runs once the request holds a place or waits for one (it is then a request that
    // waits on the network); an empty turn says why in *refusal.
    Turn TakeTurn(uint32_t requester, const NetworkBudget& budget,
                  const std::function<void()>& waiting = {}, Refusal* refusal = nullptr);

    // Runs `fetch` for the first caller with `key`; callers with the same key that come while it
    // runs wait for it and get its outcome. A fetch cut short for its own caller's sake is
    // handed over: one of those still waiting fetches in its place, so nobody's answer depends
    // on another caller going away. *led tells the caller whose fetch gave its outcome.
    template <class Fetch>
    FetchOutcome Share(const std::vector<uint8_t>& key, Fetch fetch, bool* led);

  private:
    struct Waiter {
        uint32_t requester;
        bool granted = false;
    };
    // Places for waiters while any is free, to the requester holding the fewest first.
    void GrantLocked();
    bool FitsLocked(uint32_t requester) const;
    void ChargeLocked(uint32_t requester);
    struct Flight {
        bool done = false;
        bool leaderless = false;  // its fetch was cut short; the next follower takes over
        size_t followers = 0;
        FetchOutcome outcome;
    };
    void GiveBack(uint32_t requester);
    std::shared_ptr<Flight> Join(const std::vector<uint8_t>& key, bool* led);
    // Waits until the flight lands (true, *outcome set) or needs a new leader (false: the
    // caller is it).
    bool Follow(const std::shared_ptr<Flight>& flight, FetchOutcome* outcome);
    void Land(const std::vector<uint8_t>& key, const std::shared_ptr<Flight>& flight,
              const FetchOutcome& outcome);

    const NetworkLimits limits_;
    std::mutex mutex_;
    std::condition_variable landed_;
    std::condition_variable granted_;
    size_t waiting_ = 0;
    std::map<uint32_t, size_t> waiting_by_requester_;
    std::list<Waiter> queue_;  // in order of arrival
    std::map<uint32_t, size_t> queued_by_requester_;
    std::map<std::vector<uint8_t>, std::shared_ptr<Flight>> flights_;
};

template <class Fetch>
FetchOutcome SharedFetches::Share(const std::vector<uint8_t>& key, Fetch fetch, bool* led) {
    std::shared_ptr<Flight> flight = Join(key, led);
    if (!*led) {
        FetchOutcome outcome;
        if (Follow(flight, &outcome))
            return outcome;
        *led = true;
    }
    // The followers get an outcome whatever happens to the fetch.
    struct Landing {
        SharedFetches& fetches;
        const std::vector<uint8_t>& key;
        const std::shared_ptr<Flight>& flight;
        FetchOutcome outcome;
        ~Landing() { fetches.Land(key, flight, outcome); }
    } landing{*this, key, flight, {}};
    landing.outcome = fetch();
    return landing.outcome;
}

}  // namespace engine
