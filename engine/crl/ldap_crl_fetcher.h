#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/crl/crl_fetcher.h"
#include "engine/crl/ldap_library.h"

namespace engine {

// Fetches a CRL from a directory entry: a base-scope search of the URL's DN for the URL's
// attribute; the entry's modifyTimestamp is the remote copy's time stamp.
class LdapCRLFetcher final : public CRLFetcher {
  public:
    // ldap://host[:port]/base-dn?attribute[?...], the DN and attribute percent-decoded.
    struct Location {
        std::string host;
        int port = 389;
        std::string base_dn;
        std::string attribute;
    };
    static std::optional<Location> ParseUrl(std::u16string_view url);

    // Without a library every operation fails.
    LdapCRLFetcher(std::u16string url, CRLFetchOptions options, CRLFetchLimits limits,
                   std::shared_ptr<const LdapLibrary> library);
    ~LdapCRLFetcher() override;
    bool Open(FileTime* remote_time_stamp) override;
    void Close() override;
    bool Download(const std::filesystem::path& path) override;

  private:
    // The first value of `attribute` of the base entry.
    std::optional<std::string> FirstValue(const char* attribute);

    std::shared_ptr<const LdapLibrary> ldap_;
    LDAP* session_ = nullptr;
    Location location_;
};

}  // namespace engine
