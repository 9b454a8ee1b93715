/*
 * Picks a fetcher by the URL's scheme, and adds two steps around every fetcher's own Open and
 * Download: judging from the time stamps whether the remote CRL is newer, and handing each
 * downloaded file to ConvertPEMCRL.
 */
#include "engine/crl/crl_fetcher.h"

#include "engine/crl/http_crl_fetcher.h"
#include "engine/crl/ldap_crl_fetcher.h"
#include "engine/crl/pem_crl.h"
#include "platform/text.h"

namespace engine {
namespace {

bool HasScheme(std::u16string_view url, std::u16string_view scheme) {
    return url.size() >= scheme.size() &&
           platform::EqualsIgnoreCase(url.substr(0, scheme.size()), scheme);
}

}  // namespace

bool CRLFetcher::IsNotNewer(FileTime stored) {
    if (!opened_)
        Open(&remote_time_stamp_);
    // A stamp with either half zero counts as unknown, and an unknown stamp on either side gives
    // false, so the location is downloaded; equal stamps count as not newer.
    return stored.low != 0 && stored.high != 0 && remote_time_stamp_.low != 0 &&
           remote_time_stamp_.high != 0 && CompareFileTime(stored, remote_time_stamp_) >= 0;
}

bool CRLFetcher::DownloadTo(const std::filesystem::path& path) {
    if (!Download(path))
        return false;
    // A PEM file that does not convert is left for the reader to refuse as not a CRL.
    ConvertPEMCRL(path);
    return true;
}

std::unique_ptr<CRLFetcher> CreateCRLFetcher(const std::u16string& url,
                                             const CRLFetchOptions& options,
                                             const CRLFetchLimits& limits) {
    std::u16string_view rest(url);
    while (!rest.empty() && rest.front() == u' ')
        rest.remove_prefix(1);
    const std::u16string trimmed(rest);
    if (HasScheme(rest, u"http://"))
        return std::make_unique<HttpCRLFetcher>(trimmed, options, limits);
    if (HasScheme(rest, u"ldap://"))
        return std::make_unique<LdapCRLFetcher>(trimmed, options, limits, LdapLibrary::Load());
    return nullptr;
}

}  // namespace engine
