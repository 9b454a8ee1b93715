#pragma once

#include <memory>
#include <string>

#include "engine/crl/crl_index.h"

namespace engine {

// What a validation needs from the requesting user's context.
class ValidationUserContext {
  public:
    virtual ~ValidationUserContext() = default;
    // The CRL the user's cache holds for an issuer, keyed by the issuer's subject name as
    // NameText prints it; none when there is no such CRL.
    virtual std::shared_ptr<CRLIndex> FindLoadedCRL(const std::string& issuer_key) = 0;
};

}  // namespace engine
