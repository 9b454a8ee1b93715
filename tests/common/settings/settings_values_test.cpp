/*
 * Tests the in-memory side of the settings object: built-in defaults, folders derived from the
 * profile directory, and the list editors reached through Edit() for trusted VAs, per-issuer
 * responders and CRL cache entries. Responder ranks in the editing calls start at 1,
 * kRankAfterLast appends, and a refused edit returns false. The snapshot tests check what a copy
 * made by Snapshot keeps, resets and shares with its source. Only the folder tests touch the file
 * system, and only inside a temp root.
 */
#include <gtest/gtest.h>

#include "common/settings/settings.h"
#include "tests/common/settings/settings_fixture.h"

namespace settings_test {
namespace {

// Every default a new object holds. The registry tests show that a loaded key does not fall back
// to these.
TEST(SettingsValues, NewObjectHoldsTheDefaults) {
    settings::Settings s;
    EXPECT_EQ(s.GetUpdateVersion(), 0);
    EXPECT_TRUE(s.GetUseUserHomeForLogging());
    EXPECT_TRUE(s.GetEnableAgent());
    EXPECT_FALSE(s.GetEnableDefaultResponder());
    EXPECT_TRUE(s.GetEnableAIA());
    EXPECT_EQ(s.GetUntrustedBehavior(), 0u);
    EXPECT_FALSE(s.GetEnableNotifyGood());
    EXPECT_TRUE(s.GetEnableNotifyRevoked());
    EXPECT_FALSE(s.GetEnableNotifyUnknown());
    EXPECT_TRUE(s.GetEnableNotifyError());
    EXPECT_FALSE(s.GetEnableNotifySelfSigned());
    EXPECT_FALSE(s.GetEnableRequestSigning());
    EXPECT_EQ(s.GetLoggingDebug(), 0u);
    EXPECT_EQ(s.GetLoggingError(), 1u);
    EXPECT_EQ(s.GetLoggingUnknown(), 1u);
    EXPECT_EQ(s.GetLoggingRevoked(), 1u);
    EXPECT_EQ(s.GetLoggingGood(), 0u);
    EXPECT_EQ(s.GetLoggingFullBody(), 0u);
    EXPECT_EQ(s.GetMaxCacheLife(), 60u);
    EXPECT_EQ(s.GetMaxResponderSkew(), 10u);
    EXPECT_FALSE(s.GetEnableNonce());
    EXPECT_FALSE(s.GetUseProxy());
    EXPECT_EQ(s.GetProxyPort(), 0u);
    EXPECT_TRUE(s.GetEnableCache());
    EXPECT_EQ(s.GetMaxLogSize(), 500u);
    EXPECT_TRUE(s.GetTreatUnknownAsError());
    EXPECT_TRUE(s.GetEnablePackedCRL());
    EXPECT_EQ(s.GetAlertSpeed(), 75u);
    EXPECT_EQ(s.GetAlertDuration(), 3u);
    EXPECT_FALSE(s.GetEnableCRLCaching());
    EXPECT_TRUE(s.GetUseUserHomeForCRLs());
    EXPECT_EQ(s.GetSocketTimeout(), 5000);
    EXPECT_FALSE(s.GetSigningCert(nullptr));
    EXPECT_TRUE(s.GetTrustedVAs().empty());
    EXPECT_TRUE(s.Values().CRLCacheEntries.empty());
    EXPECT_TRUE(s.GetMappedIssuers().empty());
    // A new object already has an empty IRCerts store, not null.
    ASSERT_NE(s.GetIRCerts(), nullptr);
    EXPECT_EQ(s.GetIRCerts()->Count(), 0u);
    EXPECT_EQ(s.GetLocation(), u"");
    // A new object is at layout version 3 and is marked as default.
    EXPECT_EQ(s.GetSettingsVersion(), 3);
    EXPECT_TRUE(s.IsDefault());
    EXPECT_EQ(s.DefaultResponderURL(), u"");
}

// With the home switches on, the log and CRL folders are derived from the profile directory under
// .local/share. Asking for them creates the log folder, as the is_directory check shows.
TEST(SettingsValues, EffectiveFoldersFollowTheirSwitches) {
    stwtest::TempRoot root;
    std::filesystem::create_directories(root / "home");
    settings::Settings s;
    s.SetProfileDirectory(root / "home");
    std::u16string logs = (root / "home/.local/share/Tallowmere/Stellwick/Logs").u16string();
    std::u16string crls = (root / "home/.local/share/Tallowmere/Stellwick/CRLs").u16string();
    EXPECT_EQ(s.LogDirectory(), logs);
    EXPECT_EQ(s.CRLDirectory(), crls);
    EXPECT_TRUE(
        std::filesystem::is_directory(root / "home/.local/share/Tallowmere/Stellwick/Logs"));
    // With the switches off, the explicit folders win, while HomeLogDir still reports the derived
    // path.
    s.SetUseUserHomeForLogging(false);
    s.SetLoggingDir(u"/elsewhere/logs");
    s.SetUseUserHomeForCRLs(false);
    s.SetCRLCacheDir(u"/elsewhere/crls");
    EXPECT_EQ(s.LogDirectory(), u"/elsewhere/logs");
    EXPECT_EQ(s.CRLDirectory(), u"/elsewhere/crls");
    EXPECT_EQ(s.HomeLogDir(), logs);
    // An empty profile directory gives empty home folders, not a relative path.
    s.SetProfileDirectory({});
    EXPECT_EQ(s.HomeLogDir(), u"");
    EXPECT_EQ(s.HomeCRLDir(), u"");
}

// A symbolic link planted below the profile is not followed: no folder appears at its target.
TEST(SettingsValues, HomeFoldersDoNotFollowSymbolicLinks) {
    stwtest::TempRoot root;
    std::filesystem::create_directories(root / "home/.local/share");
    std::filesystem::create_directories(root / "target");
    // The first folder below .local/share is replaced by a link to target, so creating the log
    // folder through it would land inside target.
    std::filesystem::create_directory_symlink(root / "target",
                                              root / "home/.local/share/Tallowmere");
    settings::Settings s;
    s.SetProfileDirectory(root / "home");
    // HomeLogDir gives up on the linked path and returns empty.
    EXPECT_EQ(s.HomeLogDir(), u"");
    EXPECT_FALSE(std::filesystem::exists(root / "target/Stellwick"));
}

// Adding a twice keeps one copy and the empty blob is ignored, so the list is a, b. Index 2 is
// then past the end and fails; index 0 removes a.
TEST(SettingsTrustedVAs, AddFindGetRemove) {
    settings::Settings s;
    settings::CertBlob a{1, 2, 3}, b{4, 5};
    s.Edit().AddTrustedVA(a);
    s.Edit().AddTrustedVA(b);
    s.Edit().AddTrustedVA(a);
    s.Edit().AddTrustedVA(settings::CertBlob{});
    EXPECT_EQ(s.GetTrustedVAs(), (std::vector<settings::CertBlob>{a, b}));
    EXPECT_FALSE(s.Edit().RemoveTrustedVA(2));
    EXPECT_TRUE(s.Edit().RemoveTrustedVA(0));
    EXPECT_EQ(s.GetTrustedVAs(), std::vector<settings::CertBlob>{b});
}

// Every test edits the responders of one issuer identity; Urls lists them in rank order.
class SettingsResponders : public testing::Test {
  protected:
    std::vector<std::u16string> Urls() const { return s.GetResponders(issuer); }
    settings::Settings s;
    CertIdentity issuer = Identity(u"AA", u"K", u"01");
};

// A repeated URL still reports true but keeps one copy. An empty URL or an empty identity is
// refused, and an issuer that differs in its first field has no responders.
TEST_F(SettingsResponders, AddKeepsOneCopyAndReportsTrue) {
    EXPECT_TRUE(s.Edit().AddResponder(issuer, u"http://a/"));
    EXPECT_TRUE(s.Edit().AddResponder(issuer, u"http://b/"));
    EXPECT_TRUE(s.Edit().AddResponder(issuer, u"http://a/"));
    EXPECT_EQ(Urls(), (std::vector<std::u16string>{u"http://a/", u"http://b/"}));
    EXPECT_TRUE(s.GetResponders(Identity(u"BB", u"K", u"01")).empty());
    EXPECT_FALSE(s.Edit().AddResponder(issuer, u""));
    EXPECT_FALSE(s.Edit().AddResponder(CertIdentity{}, u"http://c/"));
}

// Identities that differ only in the last two fields map to one issuer, which then holds both
// URLs.
TEST_F(SettingsResponders, StoreAndDisplayNamesDoNotTellIssuersApart) {
    s.Edit().AddResponder(Identity(u"AA", u"K", u"01", u"Root", u"One"), u"http://a/");
    s.Edit().AddResponder(Identity(u"AA", u"K", u"01", u"CA", u"Two"), u"http://b/");
    EXPECT_EQ(s.GetMappedIssuers().size(), 1u);
    EXPECT_EQ(Urls().size(), 2u);
}

// Ranks start at 1. Appending c gives [c]; a at 1 gives [a,c]; b at 2 gives [a,b,c]; d at 4, one
// past the end, gives [a,b,c,d].
TEST_F(SettingsResponders, InsertReplaceSwapRemoveByRank) {
    ASSERT_TRUE(s.Edit().InsertResponder(issuer, settings::Settings::kRankAfterLast, u"http://c/"));
    ASSERT_TRUE(s.Edit().InsertResponder(issuer, 1, u"http://a/"));
    ASSERT_TRUE(s.Edit().InsertResponder(issuer, 2, u"http://b/"));
    ASSERT_TRUE(s.Edit().InsertResponder(issuer, 4, u"http://d/"));
    EXPECT_EQ(Urls(), (std::vector<std::u16string>{u"http://a/", u"http://b/", u"http://c/",
                                                   u"http://d/"}));
    // Rank 6 is two past the end and rank 0 is below the first, so both fail. Inserting c again
    // fails as a duplicate.
    EXPECT_FALSE(s.Edit().InsertResponder(issuer, 6, u"http://e/"));
    EXPECT_FALSE(s.Edit().InsertResponder(issuer, 0, u"http://e/"));
    EXPECT_FALSE(s.Edit().InsertResponder(issuer, 1, u"http://c/"));

    // Replacing with the same URL succeeds even when repeated. A URL already at another rank is
    // refused, and so is rank 5, which is past the end.
    EXPECT_TRUE(s.Edit().ReplaceResponder(issuer, 2, u"http://B/"));
    EXPECT_TRUE(s.Edit().ReplaceResponder(issuer, 2, u"http://B/"));
    EXPECT_FALSE(s.Edit().ReplaceResponder(issuer, 2, u"http://a/"));
    EXPECT_FALSE(s.Edit().ReplaceResponder(issuer, 5, u"http://x/"));

    // Swapping ranks 1 and 4 exchanges a and d; rank 5 does not exist.
    EXPECT_TRUE(s.Edit().SwapResponders(issuer, 1, 4));
    EXPECT_FALSE(s.Edit().SwapResponders(issuer, 1, 5));
    EXPECT_EQ(Urls(), (std::vector<std::u16string>{u"http://d/", u"http://B/", u"http://c/",
                                                   u"http://a/"}));

    // Removing rank 2 drops B, leaving three, so rank 4 no longer exists.
    EXPECT_TRUE(s.Edit().RemoveResponder(issuer, 2));
    EXPECT_FALSE(s.Edit().RemoveResponder(issuer, 4));
    EXPECT_EQ(Urls(), (std::vector<std::u16string>{u"http://d/", u"http://c/", u"http://a/"}));
    // Each removal at rank 1 moves the rest up, so three calls empty the list.
    EXPECT_TRUE(s.Edit().RemoveResponder(issuer, 1));
    EXPECT_TRUE(s.Edit().RemoveResponder(issuer, 1));
    EXPECT_TRUE(s.Edit().RemoveResponder(issuer, 1));
    // The last URL takes its issuer along.
    EXPECT_TRUE(s.GetMappedIssuers().empty());
    // With the issuer gone there is nothing left at rank 1.
    EXPECT_FALSE(s.Edit().RemoveResponder(issuer, 1));
}

TEST(SettingsCRLEntries, SetFindUpdateRemoveInUrlOrder) {
    settings::Settings s;
    s.Edit().SetCRLCacheEntry(u"http://z/", 10);
    s.Edit().SetCRLCacheEntry(u"http://a/", 20);
    s.Edit().SetCRLCacheEntry(u"", 30);
    ASSERT_EQ(s.Values().CRLCacheEntries.size(), 2u);
    EXPECT_EQ(s.Values().CRLCacheEntries.begin()->first, u"http://a/");
    // The state update changes LastUpdate and CurrentFile of an existing entry only. The later
    // SetCRLCacheEntry changes Period to 25 but keeps 99 and a.crl.
    EXPECT_TRUE(s.Edit().UpdateCRLCacheEntryState(u"http://a/", 99, u"a.crl"));
    EXPECT_FALSE(s.Edit().UpdateCRLCacheEntryState(u"http://none/", 99, u"a.crl"));
    s.Edit().SetCRLCacheEntry(u"http://a/", 25);
    EXPECT_EQ(s.FindCRLCacheEntry(u"http://a/"), (settings::CRLCacheEntry{25, 99, u"a.crl"}));
    EXPECT_FALSE(s.FindCRLCacheEntry(u"http://none/"));
    // The second removal finds nothing.
    EXPECT_TRUE(s.Edit().RemoveCRLCacheEntry(u"http://z/"));
    EXPECT_FALSE(s.Edit().RemoveCRLCacheEntry(u"http://z/"));
    EXPECT_EQ(s.Values().CRLCacheEntries.size(), 1u);
}

class SettingsSnapshot : public SettingsTest {};

// The snapshot copies every value, keeps the location and the default flag, and resets each CRL
// entry to its period with LastUpdate 0 and no file. Its IRCerts store is shared with the source:
// the certificate added through the snapshot is part of the source's count of 2.
TEST_F(SettingsSnapshot, CopiesValuesDropsCrlStateAndSharesIRCerts) {
    settings::CertBlob va1 = MakeCert("VA1"), va2 = MakeCert("VA2"), ir = MakeCert("IR");
    settings::Settings source;
    FillEverything(source, va1, va2, ir);
    source.SetLocation(u"HKCU\\Software\\X");
    source.SetIsDefault(false);
    const settings::SettingsSnapshot snapshot = source.Snapshot();
    settings::SettingsValues expected = source.Values();
    // Builds the expected values by clearing each entry's state while keeping its period.
    for (auto& [url, entry] : expected.CRLCacheEntries)
        entry = settings::CRLCacheEntry{entry.Period, 0, u""};
    ExpectSameValues(snapshot.Values(), expected);
    EXPECT_EQ(snapshot.GetLocation(), u"HKCU\\Software\\X");
    EXPECT_FALSE(snapshot.IsDefault());

    settings::CertBlob added = MakeCert("Added");
    ASSERT_TRUE(snapshot.GetIRCerts()->Add(added));
    EXPECT_EQ(source.GetIRCerts()->Count(), 2u);
}

// The signing certificate is set in both cases, but a snapshot exposes it only if request signing
// was on when the snapshot was taken.
TEST_F(SettingsSnapshot, HasNoSigningCertWhileRequestSigningIsOff) {
    settings::Settings source;
    source.SetSigningCert(Identity(u"1", u"2", u"3"));
    const settings::SettingsSnapshot signing_off = source.Snapshot();
    EXPECT_FALSE(signing_off.GetSigningCert(nullptr));
    source.SetEnableRequestSigning(true);
    const settings::SettingsSnapshot signing_on = source.Snapshot();
    EXPECT_TRUE(signing_on.GetSigningCert(nullptr));
}

// Add stores only a complete certificate: a five-byte blob that is not one and an empty blob are
// both refused, and the store stays empty.
TEST(SettingsIRCerts, OnlyWholeCertificatesAreAdded) {
    settings::IRCertStore store;
    EXPECT_FALSE(store.Add(settings::CertBlob{0x30, 0x03, 0x02, 0x01, 0x00}));
    EXPECT_FALSE(store.Add(settings::CertBlob{}));
    EXPECT_EQ(store.Count(), 0u);
}

}  // namespace
}  // namespace settings_test
