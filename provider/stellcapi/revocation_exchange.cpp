#include "provider/stellcapi/revocation_exchange.h"

#include <algorithm>
#include <chrono>

#include "common/channels/comm_client.h"
#include "common/settings/settings_log.h"
#include "provider/stellcapi/message_ids.h"

namespace provider {

bool ExchangeRevocationRequest(const common::RevocationRequest& request,
                               CERT_REVOCATION_STATUS* status,
                               const settings::SettingsSnapshot& settings) {
    const auto start = std::chrono::steady_clock::now();
    // What is left of the budget, so that a service that stopped answering ends the call as
    // unanswered instead of freezing the calling program.
    const auto left_ms = [start] {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        return static_cast<uint32_t>(std::max<int64_t>(1, kExchangeBudgetMs - spent));
    };
    // The request is made before connecting: the service waits only briefly for a request on
    // the thread that accepted the connection, and hands a slow one to a thread of its own.
    const auto body = request.Serialize();
    if (!body || body->empty()) {
        settings::LogWithSettings(settings, msg::kClassError, msg::kRequestNotSerialized);
        return false;
    }
    common::CommClient client;
    if (!client.Connect(common::kRevocationChannel, kExchangeBudgetMs)) {
        settings::LogWithSettings(settings, msg::kClassError, msg::kCannotConnect);
        return false;
    }
    if (!client.Lock()) {
        settings::LogWithSettings(settings, msg::kClassError, msg::kClientNotConnected);
        return false;
    }
    if (!client.LimitExchange(left_ms()) || !client.Send(*body)) {
        settings::LogWithSettings(settings, msg::kClassError, msg::kRequestNotSent);
        return false;
    }
    uint8_t kind = 0;
    const auto reply = client.LimitExchange(left_ms()) ? client.Receive(&kind) : std::nullopt;
    if (!reply || reply->empty()) {
        settings::LogWithSettings(settings, msg::kClassError, msg::kNoReply);
        return false;
    }
    return common::ParseRevocationReply(*reply, status);
}

}  // namespace provider
