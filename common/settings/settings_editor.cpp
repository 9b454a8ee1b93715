/*
 * Changes the list fields of a SettingsValues through an editor that holds, for its whole life,
 * the lock it was given. Responder URLs are kept per issuer in rank order, ranks being 1-based
 * positions that RankToIndex maps onto indexes. Insert and Replace demand an http or https URL and
 * refuse one already listed elsewhere, and PlaceResponder picks between them by rank. Removing an
 * issuer's last URL drops the issuer.
 */
#include "common/settings/settings_editor.h"

#include <algorithm>
#include <utility>

#include "common/cert/cert_lookup.h"
#include "platform/crypt/certificate.h"
#include "platform/text.h"

namespace settings {

namespace {

std::u16string Clean(std::u16string_view text) {
    return std::u16string(platform::UpToNul(text));
}

constexpr size_t kNoIndex = static_cast<size_t>(-1);

// Maps a 1-based rank onto an index; kNoIndex when outside 1..limit.
size_t RankToIndex(int32_t rank, size_t limit) {
    // Negative ranks fail the first test before the cast. With limit 3, rank 1 gives 0 and rank 3
    // gives 2, while ranks 0 and 4 give kNoIndex.
    if (rank < 1 || static_cast<size_t>(rank) > limit)
        return kNoIndex;
    return static_cast<size_t>(rank) - 1;
}

}  // namespace

bool IsResponderURL(std::u16string_view url) {
    for (std::u16string_view scheme : {u"http://", u"https://"}) {
        if (url.size() > scheme.size() &&
            platform::EqualsIgnoreCase(url.substr(0, scheme.size()), scheme))
            return true;
    }
    return false;
}

SettingsEditor::SettingsEditor(SettingsValues& values, std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), values_(values) {}

void SettingsEditor::AddTrustedVA(const CertBlob& cert) {
    auto& vas = values_.TrustedVAs;
    // Found by comparing whole blobs; empty and already listed certificates are ignored without
    // any signal.
    if (cert.empty() || std::find(vas.begin(), vas.end(), cert) != vas.end())
        return;
    values_.TrustedVAs.push_back(cert);
}

bool SettingsEditor::RemoveTrustedVA(uint32_t index) {
    if (index >= values_.TrustedVAs.size())
        return false;
    values_.TrustedVAs.erase(values_.TrustedVAs.begin() + index);
    return true;
}

bool SettingsEditor::AddResponder(const CertIdentity& issuer, std::u16string_view url) {
    // Unlike InsertResponder there is no scheme check, and an already listed URL still returns
    // true; operator[] creates the issuer's list when it is missing.
    std::u16string text = Clean(url);
    if (text.empty() || issuer == CertIdentity{})
        return false;
    auto& urls = values_.IRMappings[issuer];
    if (std::find(urls.begin(), urls.end(), text) == urls.end())
        urls.push_back(std::move(text));
    return true;
}

bool SettingsEditor::InsertResponder(const CertIdentity& issuer, int32_t rank,
                                     std::u16string_view url) {
    std::u16string text = Clean(url);
    if (!IsResponderURL(text) || issuer == CertIdentity{})
        return false;
    auto existing = values_.IRMappings.find(issuer);
    size_t count = existing == values_.IRMappings.end() ? 0 : existing->second.size();
    // kRankAfterLast appends; other ranks may go up to count + 1. With two URLs, rank 3 appends at
    // index 2 and rank 4 is refused.
    size_t index = rank == kRankAfterLast ? count : RankToIndex(rank, count + 1);
    if (index == kNoIndex)
        return false;
    if (existing != values_.IRMappings.end() &&
        std::find(existing->second.begin(), existing->second.end(), text) != existing->second.end())
        return false;
    // The issuer's list is created only here, after every check, so a refused insert leaves no
    // empty list behind.
    auto& urls = values_.IRMappings[issuer];
    urls.insert(urls.begin() + static_cast<ptrdiff_t>(index), std::move(text));
    return true;
}

bool SettingsEditor::ReplaceResponder(const CertIdentity& issuer, int32_t rank,
                                      std::u16string_view url) {
    std::u16string text = Clean(url);
    auto it = values_.IRMappings.find(issuer);
    if (!IsResponderURL(text) || it == values_.IRMappings.end())
        return false;
    auto& urls = it->second;
    size_t index = RankToIndex(rank, urls.size());
    if (index == kNoIndex)
        return false;
    auto same = std::find(urls.begin(), urls.end(), text);
    // The URL may already sit at the replaced rank, which makes a no-op replace, but not
    // elsewhere: with [a, b], putting a at rank 2 fails.
    if (same != urls.end() && static_cast<size_t>(same - urls.begin()) != index)
        return false;
    urls[index] = std::move(text);
    return true;
}

bool SettingsEditor::PlaceResponder(const CertIdentity& issuer, int32_t rank,
                                    std::u16string_view url) {
    auto it = values_.IRMappings.find(issuer);
    const size_t count = it == values_.IRMappings.end() ? 0 : it->second.size();
    // With two URLs, ranks 1 and 2 replace, while rank 3 or kRankAfterLast inserts at the end;
    // rank 0 goes to InsertResponder, which refuses it.
    if (rank >= 1 && static_cast<size_t>(rank) <= count)
        return ReplaceResponder(issuer, rank, url);
    return InsertResponder(issuer, rank, url);
}

bool SettingsEditor::PlaceResponderForCertificate(const CertBlob& issuer_der,
                                                  std::u16string_view store_name, int32_t rank,
                                                  std::u16string_view url) {
    auto cert = platform::crypt::Certificate::FromDer(issuer_der);
    if (!cert)
        return false;
    if (!PlaceResponder(common::MakeCertIdentity(store_name, *cert), rank, url))
        return false;
    // The certificate joins IRCerts only after the mapping succeeded, so a refused URL adds
    // nothing.
    values_.IRCerts->Add(issuer_der);
    return true;
}

bool SettingsEditor::SwapResponders(const CertIdentity& issuer, int32_t rank_a, int32_t rank_b) {
    auto it = values_.IRMappings.find(issuer);
    if (it == values_.IRMappings.end())
        return false;
    auto& urls = it->second;
    size_t a = RankToIndex(rank_a, urls.size());
    size_t b = RankToIndex(rank_b, urls.size());
    if (a == kNoIndex || b == kNoIndex)
        return false;
    std::swap(urls[a], urls[b]);
    return true;
}

bool SettingsEditor::RemoveResponder(const CertIdentity& issuer, int32_t rank) {
    auto it = values_.IRMappings.find(issuer);
    if (it == values_.IRMappings.end())
        return false;
    auto& urls = it->second;
    size_t index = RankToIndex(rank, urls.size());
    if (index == kNoIndex)
        return false;
    urls.erase(urls.begin() + static_cast<ptrdiff_t>(index));
    // An issuer never keeps an empty list.
    if (urls.empty())
        values_.IRMappings.erase(it);
    return true;
}

bool SettingsEditor::RemoveIssuerMapping(const CertIdentity& issuer) {
    return values_.IRMappings.erase(issuer) > 0;
}

void SettingsEditor::SetCRLCacheEntry(std::u16string_view url, uint32_t period) {
    std::u16string key = Clean(url);
    if (key.empty())
        return;
    // Creates the entry when it is missing; for an existing entry only Period changes, and
    // LastUpdate and CurrentFile keep their values.
    values_.CRLCacheEntries[key].Period = period;
}

bool SettingsEditor::UpdateCRLCacheEntryState(std::u16string_view url, uint32_t last_update,
                                              std::u16string_view current_file) {
    // Only entries that already exist are updated; an unknown URL is not added.
    auto it = values_.CRLCacheEntries.find(Clean(url));
    if (it == values_.CRLCacheEntries.end())
        return false;
    it->second.LastUpdate = last_update;
    it->second.CurrentFile = Clean(current_file);
    return true;
}

bool SettingsEditor::RemoveCRLCacheEntry(std::u16string_view url) {
    return values_.CRLCacheEntries.erase(Clean(url)) > 0;
}

}  // namespace settings
