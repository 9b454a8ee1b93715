#include "provider/stellcapi/revocation_exchange.h"

#include "provider/channel/comm_client.h"
#include "provider/stellcapi/message_ids.h"
#include "provider/stellcapi/provider_log.h"

namespace provider {

bool ExchangeRevocationRequest(const service::RevocationRequest& request,
                               CERT_REVOCATION_STATUS* status, const Settings& settings) {
    CommClient client;
    if (!client.Connect(service::kRevocationChannel, kExchangeBudgetMs)) {
        Log(settings, MessageClass::Error, msg::kCannotConnect);
        return false;
    }
    if (!client.Lock()) {
        Log(settings, MessageClass::Error, msg::kClientNotConnected);
        return false;
    }
    const auto body = request.Serialize();
    if (!body || body->empty()) {
        Log(settings, MessageClass::Error, msg::kRequestNotSerialized);
        return false;
    }
    if (!client.Send(*body)) {
        Log(settings, MessageClass::Error, msg::kRequestNotSent);
        return false;
    }
    uint8_t kind = 0;
    const auto reply = client.Receive(&kind);
    if (!reply || reply->empty()) {
        Log(settings, MessageClass::Error, msg::kNoReply);
        return false;
    }
    return service::ParseRevocationReply(*reply, status);
}

}  // namespace provider
