#pragma once

#include <curl/curl.h>

#include <memory>

#include "engine/crl/crl_fetcher.h"

namespace platform {
class FileReplacement;
}

namespace engine {

// Fetches a CRL with an HTTP/1.0 GET through libcurl, directly or through an HTTP proxy with
// Basic credentials. An HTTP error status fails the download. Open asks for the CRL and stops at
// the first body byte, so a copy that turns out not to be newer is not transferred.
class HttpCRLFetcher final : public CRLFetcher {
  public:
    HttpCRLFetcher(std::u16string url, CRLFetchOptions options, CRLFetchLimits limits);
    bool Open(FileTime* remote_time_stamp) override;
    void Close() override;
    bool Download(const std::filesystem::path& path) override;

    static constexpr const char* kUserAgent = "STWK_CRLUPDATETHREAD";

  private:
    // One GET; with `out` unset only the response head is wanted.
    bool Get(platform::FileReplacement* out);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{nullptr, curl_easy_cleanup};
};

}  // namespace engine
