#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// Which responders keep timing out. A responder whose exchanges time out this often in a row is
// taken as down for a while: its requests get at once the answer a time-out gave, and a single
// exchange at a time tries it again after a short back-off. The first exchange it answers makes
// it up again, so a responder that comes back is asked at once by everyone.
namespace engine {

// Time-outs in a row that take a responder as down. One is enough: the requests after the same
// answer share an exchange, so a time-out already stands for every request that waited on it,
// and a responder taken as down by mistake is back with the first probe that it answers, a
// back-off later.
inline constexpr int kTimeoutsBeforeDown = 1;
// How long a down responder is left alone before one exchange tries it again: short against
// how long a time-out holds its request, so a responder that comes back is found quickly.
inline constexpr std::chrono::milliseconds kDownRetryAfter{1000};
// Responders tracked at once; beyond them a new one goes untracked (asked as usual) until one
// answers again. Far above the responders any machine's certificates name.
inline constexpr size_t kMaxTrackedResponders = 4096;

class ResponderHealth {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Admission {
        kAsk,    // ask the responder
        kProbe,  // ask it: the one exchange that tries a down responder again
        kDown,   // down: answer at once with the failure it gave
    };
    // A time-out's answer, kept to be given again while the responder is down.
    struct Failure {
        uint32_t code = 0;
        uint32_t flags = 0;
    };

    // Whether to ask the responder at `url` at `now`; with kDown, *failure is what its time-outs
    // gave.
    Admission Admit(const std::string& url, Clock::time_point now, Failure* failure);
    // Whether the responder is taken as down (probed or not): its requests are not worth sharing,
    // since each is answered at once or is the one probe.
    bool IsDown(const std::string& url);
    // The outcome of an exchange that Admit let through: answered (or failed quickly: the
    // responder is not the kind that keeps requests waiting), or timed out with `failure`.
    void Answered(const std::string& url);
    void TimedOut(const std::string& url, Admission admitted, const Failure& failure,
                  Clock::time_point now);
    // An exchange that ended for its own request's sake (its budget ran out, its client went, it
    // was handed over): it tells nothing.
    void Inconclusive(const std::string& url, Admission admitted);

  private:
    struct State {
        int timeouts = 0;
        Clock::time_point retry_at{};
        bool probing = false;
        Failure failure;
    };

    std::mutex mutex_;
    std::unordered_map<std::string, State> responders_;
};

}  // namespace engine
