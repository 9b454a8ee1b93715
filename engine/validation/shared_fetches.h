#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/validation/ocsp_client.h"
#include "engine/validation/validation_result.h"

// The validator's requests that go past the response cache to the responders: how many may wait
// on the network at once, so that they never hold every place the program has for requests
// (answers from the cache need them too), and one exchange for requests about the same
// certificate under the same response policy that arrive while it is under way.
namespace engine {

// What the responders said of a certificate, before the requester's own CRLs and policy.
struct FetchOutcome {
    uint32_t code = kResultUnknown;
    ValidationResult result;
    AnswerDetails answer;
};

// How many requests may wait on the network at once: in all, and of one requester.
struct NetworkLimits {
    size_t max_waiting = SIZE_MAX;
    size_t max_waiting_per_requester = SIZE_MAX;
};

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
    // An empty turn when every place, or every place of the requester, is taken.
    Turn TakeTurn(uint32_t requester);

    // Runs `fetch` for the first caller with `key`; callers with the same key that come while it
    // runs wait for it and get its outcome. *led tells the caller whose fetch it was.
    template <class Fetch>
    FetchOutcome Share(const std::vector<uint8_t>& key, Fetch fetch, bool* led);

  private:
    struct Flight {
        bool done = false;
        FetchOutcome outcome;
    };
    void GiveBack(uint32_t requester);
    std::shared_ptr<Flight> Join(const std::vector<uint8_t>& key, bool* led);
    void Land(const std::vector<uint8_t>& key, const std::shared_ptr<Flight>& flight,
              const FetchOutcome& outcome);

    const NetworkLimits limits_;
    std::mutex mutex_;
    std::condition_variable landed_;
    size_t waiting_ = 0;
    std::map<uint32_t, size_t> waiting_by_requester_;
    std::map<std::vector<uint8_t>, std::shared_ptr<Flight>> flights_;
};

template <class Fetch>
FetchOutcome SharedFetches::Share(const std::vector<uint8_t>& key, Fetch fetch, bool* led) {
    std::shared_ptr<Flight> flight = Join(key, led);
    if (!*led) {
        std::unique_lock lock(mutex_);
        landed_.wait(lock, [&flight] { return flight->done; });
        return flight->outcome;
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
