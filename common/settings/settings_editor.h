#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/cert_identity.h"
#include "common/settings/settings_lists.h"
#include "common/settings/settings_values.h"

namespace settings {

// An http or https URL (scheme in any case) with something after "://".
bool IsResponderURL(std::u16string_view url);

// Edits the lists of a scope's values in place: issuer-responder mappings, trusted VAs and CRL
// entries. It keeps the lock it was given (the owner's) for as long as it lives, so an edit
// never meets a load or a snapshot half way; `Settings::Edit()` hands one out.
class SettingsEditor {
  public:
    // Responder ranks are 1-based; this one stands for the place after the last responder.
    static constexpr int32_t kRankAfterLast = -1;

    explicit SettingsEditor(SettingsValues& values, std::unique_lock<std::mutex> lock = {});

    // -- trusted VAs ---------------------------------------------------------------------------
    // Appends a copy unless a byte-equal entry is there.
    void AddTrustedVA(const CertBlob& cert);
    bool RemoveTrustedVA(uint32_t index);

    // -- issuer-responder mappings -------------------------------------------------------------
    // Appends the URL (creating the issuer's entry); true also when it was mapped already.
    bool AddResponder(const CertIdentity& issuer, std::u16string_view url);
    // The editing operations below take only URLs that IsResponderURL accepts.
    // Inserts at a 1-based rank (kRankAfterLast appends); false for a rank outside 1..count+1,
    // or a URL the issuer has already.
    bool InsertResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url);
    // Replaces the URL at a 1-based rank; false out of range or when the URL is mapped at another
    // rank.
    bool ReplaceResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url);
    // Replaces the URL at a rank within the list; inserts at kRankAfterLast or the rank just
    // past the last one (1 for an issuer without URLs).
    bool PlaceResponder(const CertIdentity& issuer, int32_t rank, std::u16string_view url);
    // PlaceResponder for the issuer that `issuer_der` encodes (named with `store_name`), which
    // joins IRCerts so that requests can find that issuer; false when the bytes are not one
    // certificate or the URL is not placed.
    bool PlaceResponderForCertificate(const CertBlob& issuer_der, std::u16string_view store_name,
                                      int32_t rank, std::u16string_view url);
    bool SwapResponders(const CertIdentity& issuer, int32_t rank_a, int32_t rank_b);
    // Removes the URL at a 1-based rank; an issuer left without URLs goes too.
    bool RemoveResponder(const CertIdentity& issuer, int32_t rank);
    bool RemoveIssuerMapping(const CertIdentity& issuer);

    // -- CRL cache entries ---------------------------------------------------------------------
    // Sets the period of an existing entry or creates one; nothing for an empty URL.
    void SetCRLCacheEntry(std::u16string_view url, uint32_t period);
    // The record of a download; false when the URL has no entry.
    bool UpdateCRLCacheEntryState(std::u16string_view url, uint32_t last_update,
                                  std::u16string_view current_file);
    bool RemoveCRLCacheEntry(std::u16string_view url);

  private:
    std::unique_lock<std::mutex> lock_;
    SettingsValues& values_;
};

}  // namespace settings
