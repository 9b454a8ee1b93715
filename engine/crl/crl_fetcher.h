#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/crl/crl_limits.h"
#include "engine/crl/file_time.h"

namespace engine {

// The proxy values of the settings that a download uses.
struct CRLFetchOptions {
    bool use_proxy = false;
    std::u16string proxy_host;
    uint16_t proxy_port = 0;  // 0: the proxy host's own default
    std::u16string proxy_name;
    std::u16string proxy_password;
};

struct CRLFetchLimits {
    uint64_t max_bytes = kMaxCrlBytes;
    std::chrono::milliseconds connect_timeout = kCrlConnectTimeout;
    std::chrono::milliseconds transfer_timeout = kCrlTransferTimeout;
};

// Fetches the CRL of one location. Used by one thread at a time.
class CRLFetcher {
  public:
    virtual ~CRLFetcher() = default;
    CRLFetcher(const CRLFetcher&) = delete;
    CRLFetcher& operator=(const CRLFetcher&) = delete;

    // Connects and learns the remote copy's time stamp ({0, 0} when it gives none); true when
    // connected.
    virtual bool Open(FileTime* remote_time_stamp) = 0;
    virtual void Close() = 0;
    // Writes the CRL to a new file at `path`; true when all of it was written. A failed
    // download leaves no file.
    virtual bool Download(const std::filesystem::path& path) = 0;

    // True when the stored stamp and the remote one are both known and the stored one is not
    // earlier. Opens the connection when it is not open yet.
    bool IsNotNewer(FileTime stored);
    // Download, then ConvertPEMCRL; the result is the download's.
    bool DownloadTo(const std::filesystem::path& path);

    const std::u16string& url() const { return url_; }
    FileTime remote_time_stamp() const { return remote_time_stamp_; }

  protected:
    CRLFetcher(std::u16string url, CRLFetchOptions options, CRLFetchLimits limits)
        : url_(std::move(url)), options_(std::move(options)), limits_(limits) {}

    const std::u16string url_;
    const CRLFetchOptions options_;
    const CRLFetchLimits limits_;
    bool opened_ = false;
    FileTime remote_time_stamp_;
};

// The fetcher for the URL's scheme (leading spaces skipped, any case): "http://" and "ldap://";
// nullptr for any other.
std::unique_ptr<CRLFetcher> CreateCRLFetcher(const std::u16string& url,
                                             const CRLFetchOptions& options,
                                             const CRLFetchLimits& limits = {});

}  // namespace engine
