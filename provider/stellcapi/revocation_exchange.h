#pragma once

#include <cstdint>

#include "common/channels/revocation_messages.h"
#include "common/settings/settings_snapshot.h"
#include "platform/crypt/revocation_api.h"

namespace provider {

// How long one certificate's exchange with the service may take, from connecting to the reply.
inline constexpr uint32_t kExchangeBudgetMs = 30000;

// One request to the service and its reply, copied into `status` (dwIndex, dwError, dwReason,
// and the freshness pair when the block has room). False when no usable reply came; the reason
// is logged through `settings`.
bool ExchangeRevocationRequest(const common::RevocationRequest& request,
                               CERT_REVOCATION_STATUS* status,
                               const settings::SettingsSnapshot& settings);

}  // namespace provider
