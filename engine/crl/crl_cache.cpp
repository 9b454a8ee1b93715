/*
 * Keeps a folder of downloaded CRLs and an index file mapping each URL to its file, issuer, remote
 * time stamp and last check. UpdateCRLs reads the index, overlays what this process last recorded
 * in checked_, and lets LoadCachedCRLs unload CRLs the policy no longer covers and load cached
 * files that are not due. It then checks each policy URL, downloads due ones, and rewrites the
 * index after each URL. failed_files_ is guarded by failed_mutex_, and running_ stops both loops
 * between URLs.
 */
#include "engine/crl/crl_cache.h"

#include <system_error>
#include <utility>

#include "engine/crl/crl_file_name.h"
#include "engine/crl/crl_message_ids.h"
#include "platform/text.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

template <class... Args>
void LogCrl(CRLCacheTarget& target, uint32_t id, const Args&... args) {
    target.Log(id, {std::u16string(args)...});
}

std::u16string Wide(const std::string& text) {
    return platform::Utf8ToUtf16(text);
}

fs::path PathOf(const std::u16string& file_name) {
    return fs::path(platform::Utf16ToUtf8(file_name));
}

void DeleteFile(const std::u16string& file_name) {
    // Entries that never had a file carry an empty name, and this check turns deleting one into a
    // no-op. A failed removal is ignored.
    if (file_name.empty())
        return;
    std::error_code ignored;
    fs::remove(PathOf(file_name), ignored);
}

}  // namespace

bool CRLCache::IsFailedFile(const std::u16string& file) const {
    std::lock_guard lock(failed_mutex_);
    return failed_files_.count(file) != 0;
}

void CRLCache::AddFailedFile(const std::u16string& file) {
    std::lock_guard lock(failed_mutex_);
    failed_files_.insert(file);
}

std::optional<int64_t> CRLCache::SecondsSinceCheck(const std::u16string& url,
                                                   const CRLIndexEntry& entry,
                                                   const CRLClock& clock) const {
    // A check made by this process is aged on the steady clock, so changes to the wall clock do
    // not affect it. Otherwise the index's last_update is compared with the calendar time, and a
    // last_update in the future gives no age.
    const auto checked = checked_.find(url);
    if (checked != checked_.end())
        return clock.steady - checked->second.steady;
    if (entry.last_update > clock.calendar)
        return std::nullopt;
    return clock.calendar - entry.last_update;
}

CRLDue CRLCache::IsCRLDue(CRLFetcher* fetcher, uint32_t period, std::optional<int64_t> age,
                          const CRLIndexEntry& entry, CRLCacheTarget& target) {
    // No fetcher means not due. With no age the URL is always checked. Otherwise it is due once
    // the age exceeds the period: with period 3600, an age of 3600 is not due and 3601 is.
    if (fetcher == nullptr || (age && static_cast<int64_t>(period) >= *age))
        return CRLDue::kNotDue;
    LogCrl(target, msg::kCrlChecking, fetcher->url());
    // Only a URL past its period reaches the fetcher's remote query.
    return fetcher->IsNotNewer(entry.time_stamp) ? CRLDue::kNotNewer : CRLDue::kDue;
}

void CRLCache::UpdateCRLs(CRLCacheTarget& target, const CRLClock& clock) {
    const std::optional<CRLCachePolicy> policy = target.CachePolicy();
    if (!policy || policy->folder.empty())
        return;
    const fs::path folder = PathOf(policy->folder);
    std::error_code error;
    // A folder that cannot be created is not reported here; later failures to save or write show
    // up as kFailed or kCrlIndexNotWritten.
    fs::create_directories(folder, error);
    const fs::path index_path = folder / kCRLIndexFileName;
    CRLIndexMap index;
    ReadCRLIndex(index_path, &index);
    // checked_ holds records for one folder only, so moving the cache to another folder drops
    // them.
    if (folder != checked_folder_) {
        checked_.clear();
        checked_folder_ = folder;
    }
    // What this process recorded last stands, also where the index could not be written.
    for (const auto& [url, checked] : checked_)
        index[url] = checked.entry;

    // Cached CRLs are loaded before any download, so CRLs are available while slow fetches run.
    // With caching off, this call only unloads indexed CRLs.
    LoadCachedCRLs(target, *policy, index, clock);
    if (!policy->caching)
        return;

    for (const auto& [url, period] : policy->periods) {
        if (!running_)
            break;
        auto known = index.find(url);
        // A URL missing from the index starts with an empty entry: no file name, time stamp or
        // last update.
        CRLIndexEntry entry = known == index.end() ? CRLIndexEntry{} : known->second;
        std::unique_ptr<CRLFetcher> fetcher = CreateCRLFetcher(url, policy->fetch);
        // A URL without a fetcher gets no check record and no index change.
        if (!fetcher)
            continue;
        const CRLDue due =
            IsCRLDue(fetcher.get(), period, SecondsSinceCheck(url, entry, clock), entry, target);
        if (due == CRLDue::kNotDue)
            continue;
        if (due == CRLDue::kNotNewer) {
            LogCrl(target, msg::kCrlNotNewer, url, entry.file_name);
        } else {
            switch (DownloadAndLoadCRL(target, *fetcher, entry, folder, clock.calendar)) {
                case CRLDownloadResult::kFailed:
                    LogCrl(target, msg::kCrlUpdateFailed, url);
                    // The entry is unchanged after a failed download, so this marks the file
                    // cached before, which LoadCachedCRLs then skips.
                    AddFailedFile(entry.file_name);
                    break;
                case CRLDownloadResult::kLoaded:
                    LogCrl(target, msg::kCrlLoaded, Wide(entry.issuer_text), entry.file_name);
                    break;
                case CRLDownloadResult::kNotNewer:
                    LogCrl(target, msg::kCrlNotNewer, url, entry.file_name);
                    break;
                case CRLDownloadResult::kIssuerNotFound:
                    LogCrl(target, msg::kCrlIssuerNotFound);
                    // DownloadAndLoadCRL has already moved the entry to the new file, so the new
                    // file is the one marked.
                    AddFailedFile(entry.file_name);
                    break;
                case CRLDownloadResult::kNotACrl:
                    LogCrl(target, msg::kCrlNotACrl);
                    break;
            }
        }
        // Every outcome past the due test counts as a check, so a failed URL waits a full period
        // before the next try. last_update is stored as a 32-bit count of seconds.
        entry.last_update = static_cast<uint32_t>(clock.calendar);
        checked_[url] = Checked{entry, clock.steady};
        index[url] = std::move(entry);
        // Writing after each URL keeps finished checks on disk even if running_ stops the loop
        // later.
        if (!WriteCRLIndex(index_path, index))
            LogCrl(target, msg::kCrlIndexNotWritten, Wide(index_path.string()));
    }
}

CRLDownloadResult CRLCache::DownloadAndLoadCRL(CRLCacheTarget& target, CRLFetcher& fetcher,
                                               CRLIndexEntry& entry, const fs::path& folder,
                                               int64_t now) {
    // With no cached file, a remote that is not newer than the stored time stamp is not
    // downloaded.
    if (entry.file_name.empty() && fetcher.IsNotNewer(entry.time_stamp))
        return CRLDownloadResult::kNotNewer;
    // Each download goes to a fresh name derived from `now`, so the old file stays untouched until
    // the new CRL is accepted.
    const std::optional<fs::path> path = NewCRLFileName(folder, now);
    if (!path)
        return CRLDownloadResult::kFailed;
    const std::u16string file_name = platform::Utf8ToUtf16(path->string());
    if (!fetcher.DownloadTo(*path)) {
        DeleteFile(file_name);
        return CRLDownloadResult::kFailed;
    }
    std::shared_ptr<CRLIndex> crl = CRLIndex::Open(*path);
    if (!crl) {
        DeleteFile(file_name);
        return CRLDownloadResult::kNotACrl;
    }
    const std::string issuer_text = crl->IssuerText();
    // The new CRL is checked before it takes the old one's place, so that a download that
    // cannot be used never costs the CRL that is loaded.
    const CRLLoadResult loaded = target.ReplaceCRL(std::move(crl));
    // kNotLoaded deletes only the new file; the entry keeps pointing at the previous file.
    if (loaded == CRLLoadResult::kNotLoaded) {
        LogCrl(target, msg::kCrlLoadFailed, Wide(issuer_text), file_name);
        DeleteFile(file_name);
        return CRLDownloadResult::kFailed;
    }
    LogCrl(target, msg::kCrlSaved, fetcher.url(), file_name);
    // A CRL whose issuer is unknown is still kept and indexed, but it is reported as
    // kIssuerNotFound so the caller marks it failed.
    if (loaded == CRLLoadResult::kIssuerNotFound)
        LogCrl(target, msg::kCrlLoadFailed, Wide(issuer_text), file_name);
    // The old file is removed only after the new one is accepted and only if the names differ, so
    // the entry never names a deleted file.
    if (entry.file_name != file_name)
        DeleteFile(entry.file_name);
    entry.file_name = file_name;
    entry.issuer_text = issuer_text;
    entry.time_stamp = fetcher.remote_time_stamp();
    return loaded == CRLLoadResult::kLoaded ? CRLDownloadResult::kLoaded
                                            : CRLDownloadResult::kIssuerNotFound;
}

void CRLCache::LoadCachedCRLs(CRLCacheTarget& target, const CRLCachePolicy& policy,
                              const CRLIndexMap& index, const CRLClock& clock) {
    // Unloads the CRL of every indexed URL outside the policy (all of them when caching is off),
    // so only issuers the policy covers stay loaded.
    for (const auto& [url, entry] : index) {
        if (policy.caching && policy.periods.count(url) != 0)
            continue;
        if (!entry.issuer_text.empty() && target.HasLoadedCRL(entry.issuer_text)) {
            target.UnloadCRL(entry.issuer_text);
            LogCrl(target, msg::kCrlUnloaded, Wide(entry.issuer_text));
        }
    }
    if (!policy.caching)
        return;

    for (const auto& [url, period] : policy.periods) {
        if (!running_)
            break;
        auto known = index.find(url);
        if (known == index.end())
            continue;
        const CRLIndexEntry& entry = known->second;
        // Skips entries without a file, files that failed earlier in this process, and issuers
        // already loaded, so repeated updates do not reload a CRL.
        if (entry.file_name.empty() || IsFailedFile(entry.file_name) ||
            target.HasLoadedCRL(entry.issuer_text))
            continue;
        std::unique_ptr<CRLFetcher> fetcher = CreateCRLFetcher(url, policy.fetch);
        // A due URL is left to the download in UpdateCRLs, which asks the fetcher again. Not due,
        // not newer or no fetcher all load the cached file.
        if (IsCRLDue(fetcher.get(), period, SecondsSinceCheck(url, entry, clock), entry, target) ==
            CRLDue::kDue)
            continue;
        LogCrl(target, msg::kCrlLoading, Wide(entry.issuer_text), entry.file_name);
        switch (target.LoadCRL(CRLIndex::Open(PathOf(entry.file_name)))) {
            case CRLLoadResult::kLoaded:
                LogCrl(target, msg::kCrlLoaded, Wide(entry.issuer_text), entry.file_name);
                break;
            case CRLLoadResult::kNotLoaded:
                LogCrl(target, msg::kCrlLoadFailed, Wide(entry.issuer_text), entry.file_name);
                // Marking the file keeps later passes from retrying it until a download replaces
                // it.
                AddFailedFile(entry.file_name);
                break;
            case CRLLoadResult::kIssuerNotFound:
                LogCrl(target, msg::kCrlLoadFailed, Wide(entry.issuer_text), entry.file_name);
                LogCrl(target, msg::kCrlIssuerNotFound);
                AddFailedFile(entry.file_name);
                break;
        }
    }
}

}  // namespace engine
