#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/crl/crl_fetcher.h"
#include "engine/crl/crl_index.h"
#include "engine/crl/crl_index_file.h"

// Keeps the CRLs of the locations listed in a context's policy: each location is checked when
// its period has passed, a newer CRL is downloaded into the CRL folder, verified against its
// issuer and put in place of the one the context held. "crlindex.dat" remembers per location the
// current file, the last check and the remote copy's time stamp.
namespace engine {

enum class CRLLoadResult { kLoaded = 0, kNotLoaded = 1, kIssuerNotFound = 2 };

// What a context asks of its CRL cache, in plain values.
struct CRLCachePolicy {
    std::u16string folder;  // the CRLs and "crlindex.dat"; empty: nothing is kept
    bool caching = false;   // off: the locations' CRLs are unloaded and none is fetched
    // Location URL -> seconds between checks, in the URL's code-unit order.
    std::map<std::u16string, uint32_t> periods;
    CRLFetchOptions fetch;  // the proxy downloads go through
};

// The context the CRLs are kept for.
class CRLCacheTarget {
  public:
    virtual ~CRLCacheTarget() = default;
    // The context's policy now; none when it cannot be had (the pass then does nothing).
    virtual std::optional<CRLCachePolicy> CachePolicy() = 0;
    // Writes a line of the CRL class where the context logs.
    virtual void Log(uint32_t id, const std::vector<std::u16string>& arguments) = 0;
    virtual bool HasLoadedCRL(const std::string& issuer_text) = 0;
    virtual void UnloadCRL(const std::string& issuer_text) = 0;
    // Keeps `crl` when no CRL of its issuer is held yet, its issuer's certificate is found and
    // its signature verifies.
    virtual CRLLoadResult LoadCRL(std::shared_ptr<CRLIndex> crl) = 0;
    // Puts `crl` in place of the one held for its issuer once its issuer's certificate is found
    // and its signature verifies; otherwise the CRL held stays.
    virtual CRLLoadResult ReplaceCRL(std::shared_ptr<CRLIndex> crl) = 0;
};

enum class CRLDue { kDue = 0, kNotDue = 1, kNotNewer = 2 };

enum class CRLDownloadResult {
    kNotACrl = -1,
    kFailed = 0,
    kLoaded = 1,
    kNotNewer = 2,
    kIssuerNotFound = 3,
};

// The two clocks a pass reads, in seconds: the calendar, which the index stores, and a clock
// that never goes back, by which the periods of the locations this process checked are measured
// whichever way the calendar is moved.
struct CRLClock {
    int64_t calendar = 0;  // since 1970
    int64_t steady = 0;    // since any fixed moment
};

// The cache's state that outlives a pass: files that could not be loaded (not tried again while
// the process runs), what this process last recorded for each location (kept in memory, so that
// a check that cannot be written to the index is not made again at once), and the running flag
// that ends a pass early. Passes run on one thread.
class CRLCache {
  public:
    CRLCache() = default;
    CRLCache(const CRLCache&) = delete;
    CRLCache& operator=(const CRLCache&) = delete;

    void SetRunning(bool running) { running_ = running; }
    bool running() const { return running_; }

    // One pass over the target's locations.
    void UpdateCRLs(CRLCacheTarget& target, const CRLClock& clock);
    // Unloads the CRLs of locations no longer listed and loads the cached files of the others.
    void LoadCachedCRLs(CRLCacheTarget& target, const CRLCachePolicy& policy,
                        const CRLIndexMap& index, const CRLClock& clock);
    // Downloads the location's CRL into `folder` and hands it to the target; `entry` then names
    // the new file when the CRL was kept or its issuer is missing.
    CRLDownloadResult DownloadAndLoadCRL(CRLCacheTarget& target, CRLFetcher& fetcher,
                                         CRLIndexEntry& entry, const std::filesystem::path& folder,
                                         int64_t now);
    // Due once more than `period` seconds passed since the last check (`age`); a location
    // without an age (a last check in the future) is due. Without a fetcher never due.
    static CRLDue IsCRLDue(CRLFetcher* fetcher, uint32_t period, std::optional<int64_t> age,
                           const CRLIndexEntry& entry, CRLCacheTarget& target);

    bool IsFailedFile(const std::u16string& file) const;

  private:
    struct Checked {
        CRLIndexEntry entry;
        int64_t steady = 0;
    };

    void AddFailedFile(const std::u16string& file);
    // Seconds since the location's last check: by the steady clock when this process made it,
    // else by the calendar; none when the stored check lies in the future (the calendar was
    // set back since).
    std::optional<int64_t> SecondsSinceCheck(const std::u16string& url, const CRLIndexEntry& entry,
                                             const CRLClock& clock) const;

    std::atomic<bool> running_{true};
    mutable std::mutex failed_mutex_;
    std::set<std::u16string> failed_files_;
    // The folder `checked_` belongs to; another folder has an index of its own.
    std::filesystem::path checked_folder_;
    std::map<std::u16string, Checked> checked_;
};

}  // namespace engine
