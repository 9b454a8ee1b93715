#pragma once

#include <algorithm>
#include <chrono>

#include "ocspext/exchange_bounds.h"

// The network time one request may spend, whatever its user's settings say: every responder
// exchange of the request (nested validations of responder certificates included) ends by the
// request's deadline, and each exchange also by its own, so that one slow responder leaves time
// for the next. A user's SocketTimeout still bounds each single wait below these.
namespace engine {

// One responder exchange: name lookup, connect, TLS handshake, request and reply together. Ten
// seconds is twice the default SocketTimeout, and far more than a working responder needs.
inline constexpr std::chrono::seconds kMaxResponderExchange{10};
// All exchanges of one request together; with the frame time limits of the channel this keeps
// every answer within the provider's 30-second budget.
inline constexpr std::chrono::seconds kMaxRequestNetworkTime{15};

class NetworkBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // A request's budget starting now; its work is abandoned once `client_fd` (the requesting
    // client's connection, -1 for none) hangs up. A shorter time than the most a request may
    // have is for tests.
    explicit NetworkBudget(int client_fd = -1,
                           std::chrono::milliseconds request_time = kMaxRequestNetworkTime)
        : request_{Clock::now() +
                       std::min<std::chrono::milliseconds>(request_time, kMaxRequestNetworkTime),
                   client_fd} {}

    // The bounds of one exchange starting now.
    ocspext::ExchangeBounds NextExchange() const {
        return {std::min(request_.deadline, Clock::now() + kMaxResponderExchange),
                request_.abandon_fd};
    }
    Clock::time_point deadline() const { return request_.deadline; }
    bool Expired() const { return Clock::now() >= request_.deadline; }
    bool Abandoned() const { return ocspext::ClientHungUp(request_); }
    // No further exchange is worth starting: the deadline passed or the client went.
    bool Spent() const { return Expired() || Abandoned(); }

  private:
    ocspext::ExchangeBounds request_;
};

}  // namespace engine
