// The working copy against the real registry store of a private root: which scope a load reads,
// where a save writes, what other processes and the service's own settings load read back.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/cert/cert_lookup.h"
#include "common/settings/registry_archive.h"
#include "common/settings/settings_locations.h"
#include "common/settings/user_settings_context.h"
#include "platform/crypt/cert_store.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/registry/registry.h"
#include "platform/registry/user_hives.h"
#include "tests/console/libstellcon/stellcon_fixture.h"
#include "tests/support/test_pki.h"

namespace stellcon_test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using platform::crypt::Certificate;

// MaxCacheLife markers that tell whose settings were read.
constexpr uint32_t kUserMarker = 111;
constexpr uint32_t kDefaultsMarker = 222;
constexpr uint32_t kSystemMarker = 333;
// The value the console sets in the scope tests, distinct from the three markers so that a read of
// it cannot come from a seeded location.
constexpr int32_t kSaved = 4321;

// Writes a fresh settings object holding only this MaxCacheLife and UpdateVersion; the ASSERT
// returns from this helper alone, so a caller goes on after a failed save.
void SaveMarker(std::u16string_view location, uint32_t marker, int32_t update_version) {
    settings::Settings s;
    s.SetMaxCacheLife(marker);
    s.SetUpdateVersion(update_version);
    ASSERT_TRUE(s.SaveToLocation(location));
}

// The values stored at a location, or none when nothing loads from it.
std::optional<settings::SettingsValues> Stored(std::u16string_view location) {
    settings::Settings s;
    // A location that loads nothing yields no value, which lets the tests check that a scope was
    // never written.
    if (!s.LoadFromLocation(location))
        return std::nullopt;
    return s.Values();
}

// The stored MaxCacheLife, -1 when nothing loads.
int64_t StoredMarker(std::u16string_view location) {
    // Returned as int64_t so that every uint32_t marker and the -1 for nothing loaded are all
    // representable.
    const auto values = Stored(location);
    return values ? static_cast<int64_t>(values->MaxCacheLife) : -1;
}

// The service's view of a user: its settings-location resolution and reload.
class ServiceSideContext : public settings::UserSettingsContext {
  public:
    // Answers the base class's user name and profile folder questions with the values given here;
    // all reading and snapshotting is left to UserSettingsContext.
    ServiceSideContext(std::u16string user, fs::path profile)
        : user_(std::move(user)), profile_(std::move(profile)) {}
    std::u16string UserName() const override { return user_; }
    fs::path ProfileFolder() const override { return profile_; }

  private:
    std::u16string user_;
    fs::path profile_;
};

// Builds a service-side context, reloads it and returns its snapshot, which the shared_ptr keeps
// alive after the context is gone.
std::shared_ptr<const settings::SettingsSnapshot> ServiceLoad(const std::u16string& user,
                                                              const fs::path& profile) {
    ServiceSideContext context(user, profile);
    context.ReloadUserSettings();
    auto snapshot = context.TakeSnapshot();
    // Detaches the hive only when the context reports one as loaded, so that a later attach by the
    // test or by TearDown meets no hive left attached by the service's load.
    if (auto hive = context.LoadedHiveName())
        reg::DetachUserHive(*hive);
    return snapshot;
}

class WorkingCopyTest : public testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        fs::create_directories(platform::CommonAppData() / "Tallowmere" / "Stellwick");
        // As on a machine where the service has run: root made the folder of the named objects
        // (the settings write locks among them), which users cannot create.
        LoadDefault();
    }
    // Only a hive that KeyOf attached is detached; a test that detaches on its own clears
    // attached_ first so the hive is not detached twice.
    void TearDown() override {
        if (attached_)
            reg::DetachUserHive(platform::SidText(attached_->uid));
    }
    // The user's own key, reachable from this process.
    std::u16string KeyOf(const stwtest::TestUser& user) {
        // Only the first call attaches: attached_ then holds that user, and a call for another
        // user returns that user's location without attaching their hive.
        if (!attached_) {
            // EXPECT rather than ASSERT, so a failed attach marks the test but the user is still
            // recorded and the location still returned.
            EXPECT_EQ(reg::AttachUserHive(platform::SidText(user.uid), user.uid),
                      platform::kErrorSuccess);
            attached_ = user;
        }
        return settings::UsersSettingsLocation(platform::SidText(user.uid));
    }

    // Scratch folder for the test PKI files, the missing certificate path and the root-only
    // folder.
    stwtest::TempRoot root_;
    // The one user whose hive this process attached, for TearDown to detach.
    std::optional<stwtest::TestUser> attached_;
};

// One row per scope: scope is both the key matched against the stored locations and the test name
// suffix; load and save are the console commands Drive runs.
struct ScopeCase {
    const char* scope;
    const char* load;
    const char* save;
    bool as_user;  // saved by a user rather than by root
};

class ScopesTest : public WorkingCopyTest, public testing::WithParamInterface<ScopeCase> {};

// Saves in one console process, reads in a second, then opens every scope's location directly to
// see where the value landed.
TEST_P(ScopesTest, ASavedValueIsReadByAFreshProcessAndStoredInNoOtherScope) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    const ScopeCase& c = GetParam();
    // No actor means the console process runs as root, like this test.
    const std::optional<stwtest::TestUser> actor =
        c.as_user ? std::optional<stwtest::TestUser>(alice) : std::nullopt;
    const std::string save = c.save;
    // The answers are looked up by command name, so the save command string doubles as the key of
    // its result; "1" means it saved.
    Answers saved = Drive(
        {c.load, "SetMaxCacheLife#" + std::to_string(kSaved), "SetProxyHost:proxy.example", save},
        actor);
    EXPECT_EQ(saved[save], "1");

    Answers read = Drive({c.load, "GetMaxCacheLife", "GetProxyHost?", "IsDefaultSettings"}, actor);
    EXPECT_EQ(read["GetMaxCacheLife"], std::to_string(kSaved));
    EXPECT_EQ(read["GetProxyHost"], "proxy.example");
    // Only the Default scope is itself the defaults, so IsDefaultSettings is 1 for that case
    // alone.
    EXPECT_EQ(read["IsDefaultSettings"], std::string(c.scope) == "Default" ? "1" : "0");

    // KeyOf attaches alice's hive in this process, so her key can be read here like the two
    // machine locations.
    const std::vector<std::pair<std::string, std::u16string>> locations = {
        {"Default", settings::DefaultSettingsLocation()},
        {"SystemUser", settings::SystemSettingsLocation()},
        {"CurrentUser", KeyOf(alice)},
    };
    // Exactly one location must hold kSaved; any other location that loads at all counts as a
    // second write.
    for (const auto& [scope, location] : locations) {
        const auto values = Stored(location);
        if (scope == c.scope) {
            ASSERT_TRUE(values) << scope;
            EXPECT_EQ(values->MaxCacheLife, static_cast<uint32_t>(kSaved));
        } else {
            EXPECT_FALSE(values) << scope << " was written";
        }
    }
}

// Test names end in the scope, giving Default, SystemUser and CurrentUser.
INSTANTIATE_TEST_SUITE_P(
    EveryScope, ScopesTest,
    testing::Values(ScopeCase{"Default", "LoadDefault", "SaveDefault", false},
                    ScopeCase{"SystemUser", "LoadSystemUser", "SaveSystemUser", false},
                    ScopeCase{"CurrentUser", "LoadCurrentUser", "SaveCurrentUser", true}),
    [](const testing::TestParamInfo<ScopeCase>& param) { return std::string(param.param.scope); });

// The loaded object carries the defaults' location when the defaults win; the save must still
// go to the user's own key, with the defaults' UpdateVersion so that the user keeps it.
TEST_F(WorkingCopyTest, AUsersEditWhileTheDefaultsAreInForceLandsInTheUsersKey) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    // The defaults carry UpdateVersion 5 before alice has any settings of her own.
    SaveMarker(settings::DefaultSettingsLocation(), kDefaultsMarker, 5);

    // The first load falls back to the defaults, so it reports IsDefaultSettings 1 and the
    // defaults' marker 222.
    Answers answers = Drive({"LoadCurrentUser", "IsDefaultSettings", "GetMaxCacheLife",
                             "SetMaxCacheLife#" + std::to_string(kUserMarker), "SaveCurrentUser"},
                            alice);
    EXPECT_EQ(answers["IsDefaultSettings"], "1");
    EXPECT_EQ(answers["GetMaxCacheLife"], std::to_string(kDefaultsMarker));
    EXPECT_EQ(answers["SaveCurrentUser"], "1");

    // The defaults keep 222: the user's save did not go to the location the loaded object came
    // from.
    const auto defaults = Stored(settings::DefaultSettingsLocation());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->MaxCacheLife, kDefaultsMarker);
    const auto own = Stored(KeyOf(alice));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->MaxCacheLife, kUserMarker);
    // Her key carries the defaults' UpdateVersion 5, not a value of its own.
    EXPECT_EQ(own->UpdateVersion, 5);

    // Now that her key holds settings, a fresh load reads them and no longer reports the defaults.
    answers = Drive({"LoadCurrentUser", "IsDefaultSettings", "GetMaxCacheLife"}, alice);
    EXPECT_EQ(answers["IsDefaultSettings"], "0");
    EXPECT_EQ(answers["GetMaxCacheLife"], std::to_string(kUserMarker));
    // The hive is detached and attached_ cleared so that the service-side load starts without this
    // process's attachment and TearDown does not detach it again.
    reg::DetachUserHive(platform::SidText(alice.uid));
    attached_.reset();
    // The service looks the user up by name and her home folder, as its own context would.
    auto service_view = ServiceLoad(platform::UserName(alice.uid), home);
    ASSERT_TRUE(service_view);
    EXPECT_EQ(service_view->GetMaxCacheLife(), kUserMarker);
}

// UpdateVersion is the installer's counter: the console's saves neither raise it (users at the
// same version keep their own settings) nor lower one raised since the load.
TEST_F(WorkingCopyTest, MachineSavesKeepTheInstallersUpdateVersion) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    // Defaults and alice's key both at UpdateVersion 4, the case where she keeps her own settings.
    SaveMarker(settings::DefaultSettingsLocation(), kDefaultsMarker, 4);
    SaveMarker(KeyOf(alice), kUserMarker, 4);

    // Root edits and saves the defaults; the stored UpdateVersion must stay 4.
    LoadDefault();
    SetMaxCacheLife(300);
    ASSERT_EQ(SaveDefault(), 1);
    auto defaults = Stored(settings::DefaultSettingsLocation());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->UpdateVersion, 4);
    EXPECT_EQ(defaults->MaxCacheLife, 300u);
    // With the versions still equal, alice's load keeps her marker 111 rather than the new
    // defaults.
    EXPECT_EQ(Drive({"LoadCurrentUser", "GetMaxCacheLife"}, alice)["GetMaxCacheLife"],
              std::to_string(kUserMarker));

    // Raises UpdateVersion to 6 straight in the key behind the defaults' location, after the
    // working copy loaded 4.
    reg::Key key;
    ASSERT_EQ(
        reg::Key::Open(reg::Root::LocalMachine, u"Software\\Tallowmere\\Quorvane\\DefaultSettings",
                       reg::Access::Write, key),
        platform::kErrorSuccess);
    ASSERT_EQ(key.SetDword(u"UpdateVersion", 6), platform::kErrorSuccess);
    // The save from the copy loaded at version 4 must leave the stored 6 in place.
    ASSERT_EQ(SaveDefault(), 1);
    EXPECT_EQ(settings::ReadUpdateVersion(settings::DefaultSettingsLocation()), 6);
}

TEST_F(WorkingCopyTest, ANormalUserCannotSaveTheMachineScopes) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    SaveMarker(settings::DefaultSettingsLocation(), kDefaultsMarker, 1);
    SaveMarker(settings::SystemSettingsLocation(), kSystemMarker, 1);
    // Both machine scopes load for alice, but each save answers 0.
    Answers answers = Drive({"LoadDefault", "GetMaxCacheLife", "SetMaxCacheLife#999", "SaveDefault",
                             "LoadSystemUser", "SetMaxCacheLife#999", "SaveSystemUser"},
                            alice);
    EXPECT_EQ(answers["GetMaxCacheLife"], std::to_string(kDefaultsMarker)) << "reading is allowed";
    EXPECT_EQ(answers["SaveDefault"], "0");
    EXPECT_EQ(answers["SaveSystemUser"], "0");
    // Both markers stay as seeded, so the refused saves wrote nothing.
    EXPECT_EQ(StoredMarker(settings::DefaultSettingsLocation()), kDefaultsMarker);
    EXPECT_EQ(StoredMarker(settings::SystemSettingsLocation()), kSystemMarker);
}

TEST_F(WorkingCopyTest, ResetRemovesTheUsersOwnSettingsSoTheDefaultsApply) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    SaveMarker(settings::DefaultSettingsLocation(), kDefaultsMarker, 1);
    // Saves her own settings, then resets, then loads again in the same process.
    Answers answers = Drive(
        {"LoadCurrentUser", "SetMaxCacheLife#" + std::to_string(kUserMarker), "SaveCurrentUser",
         "ResetCurrentUserToDefaults", "LoadCurrentUser", "GetMaxCacheLife", "IsDefaultSettings"},
        alice);
    EXPECT_EQ(answers["SaveCurrentUser"], "1");
    EXPECT_EQ(answers["ResetCurrentUserToDefaults"], "1");
    EXPECT_EQ(answers["GetMaxCacheLife"], std::to_string(kDefaultsMarker));
    EXPECT_EQ(answers["IsDefaultSettings"], "1");
    // Reset removes both her registry key and the settings file under her home, while the defaults
    // remain.
    EXPECT_FALSE(Stored(KeyOf(alice)));
    EXPECT_FALSE(fs::exists(settings::UserSettingsFile(home)));
    EXPECT_TRUE(Stored(settings::DefaultSettingsLocation()));
}

// Every group of values, set through the interface, stored and read back from the key.
TEST_F(WorkingCopyTest, EveryGroupOfValuesRoundTripsThroughTheStore) {
    // Two self-signed roots: one to trust as a VA, one whose certificate names the request signer.
    const auto ca = stwtest::TestCa::CreateRoot(root_ / "pki" / "va", "/CN=Trusted VA");
    const auto signer = stwtest::TestCa::CreateRoot(root_ / "pki" / "signer", "/CN=Signer");
    const auto signer_cert = Certificate::FromChosenFile(signer.self().cert);
    ASSERT_TRUE(signer_cert);
    // The signer is identified as in the "My" store; its issuer, public key and serial are passed
    // as UTF-8 below.
    const CertIdentity signing = common::MakeCertIdentity(u"My", *signer_cert);

    LoadSystemUser();
    SetSystemEnabled(0);
    SetSocketTimeout(7000);
    SetUsePackedCRL(0);
    // The setters take -1 for on and 0 for off: SetNonceEnabled(-1) is stored as EnableNonce true.
    SetNonceEnabled(-1);
    SetRequestSigning(-1);
    ASSERT_EQ(SetRequestSigningCertExA("My", Utf8(signing.issuer).c_str(),
                                       Utf8(signing.public_key).c_str(),
                                       Utf8(signing.serial).c_str(), "Signer"),
              1);
    // An empty issuer is refused and must leave the signer set above.
    EXPECT_EQ(SetRequestSigningCertExA("My", "", "AB", "01", "Nameless"), 0);
    SetUseProxy(-1);
    SetProxyHost("proxy.example");
    SetProxyPort(3128);
    SetProxyNameA("alice");
    SetProxyPasswordA("pa55word");
    SetAIAChecking(0);
    SetDefaultResponderEnabled(-1);
    SetDefaultResponderURLA("http://fallback.example/");
    SetUntrustedCertBehavior(2);
    SetTreatUnknownAsError(0);
    SetEnableCache(0);
    SetMaxCacheLife(900);
    SetResponderSkew(45);
    SetSelfSignedResponseNotifications(-1);
    SetGoodResponseNotifications(-1);
    SetRevokedResponseNotifications(0);
    SetUnknownResponseNotifications(-1);
    SetErrorResponseNotifications(0);
    SetAlertSpeed(40);
    SetAlertDuration(12);
    // Each log type combines its file flag as 1 and its event log flag as 2: debug with both on
    // stores 3, error with only the event log stores 2, unknown with neither stores 0.
    SetLogDebugToFile(-1);
    SetLogDebugToEventLog(-1);
    SetLogErrorToFile(0);
    SetLogErrorToEventLog(-1);
    SetLogUnknownToFile(0);
    SetLogUnknownToEventLog(0);
    SetLogGoodToEventLog(-1);
    SetIncludeBodyLogging(-1);
    SetUseUserHomeForLogging(0);
    SetLogDirectoryA("/srv/logs");
    SetMaxLogSize(64);
    SetCRLCachingEnabled(-1);
    SetUseUserHomeForCRLs(0);
    SetCustomCRLDir("/srv/crls");
    // Three URLs, then a refused empty URL, then b again at 7200, which replaces its period rather
    // than adding a second entry.
    EXPECT_EQ(SetCRLUpdate("http://crl.example/b.crl", 3600), 1);
    EXPECT_EQ(SetCRLUpdate("ldap://crl.example/a", 60), 1);
    EXPECT_EQ(SetCRLUpdate("http://crl.example/c.crl", 86400), 1);
    EXPECT_EQ(SetCRLUpdate("", 60), 0);
    EXPECT_EQ(SetCRLUpdate("http://crl.example/b.crl", 7200), 1);
    EXPECT_EQ(RemoveCRLUpdate("http://crl.example/c.crl"), 1);
    // c is already gone, so the second removal answers 0.
    EXPECT_EQ(RemoveCRLUpdate("http://crl.example/c.crl"), 0);
    // Trusted from the PEM file; the stored entry is compared below with the DER of the same
    // certificate.
    ASSERT_EQ(TrustCertFromFileA(ca.self().cert.c_str()), 1);
    ASSERT_EQ(SaveSystemUser(), 1);

    const auto stored = Stored(settings::SystemSettingsLocation());
    ASSERT_TRUE(stored);
    const settings::SettingsValues& v = *stored;
    EXPECT_FALSE(v.EnableAgent);
    EXPECT_EQ(v.SocketTimeout, 7000);
    EXPECT_FALSE(v.EnablePackedCRL);
    EXPECT_TRUE(v.EnableNonce);
    EXPECT_TRUE(v.EnableRequestSigning);
    ASSERT_TRUE(v.SigningCert);
    EXPECT_EQ(CompareCertIdentity(*v.SigningCert, signing), 0);
    EXPECT_EQ(v.SigningCert->display_name, u"Signer");
    EXPECT_TRUE(v.UseProxy);
    EXPECT_EQ(v.ProxyHost, u"proxy.example");
    EXPECT_EQ(v.ProxyPort, 3128u);
    EXPECT_EQ(v.ProxyName, u"alice");
    EXPECT_EQ(v.ProxyPassword, u"pa55word");
    EXPECT_FALSE(v.EnableAIA);
    EXPECT_TRUE(v.EnableDefaultResponder);
    EXPECT_EQ(v.DefaultResponderURL, u"http://fallback.example/");
    EXPECT_EQ(v.UntrustedBehavior, 2u);
    EXPECT_FALSE(v.TreatUnknownAsError);
    EXPECT_FALSE(v.EnableCache);
    EXPECT_EQ(v.MaxCacheLife, 900u);
    EXPECT_EQ(v.MaxResponderSkew, 45u);
    EXPECT_TRUE(v.EnableNotifySelfSigned);
    EXPECT_TRUE(v.EnableNotifyGood);
    EXPECT_FALSE(v.EnableNotifyRevoked);
    EXPECT_TRUE(v.EnableNotifyUnknown);
    EXPECT_FALSE(v.EnableNotifyError);
    EXPECT_EQ(v.AlertSpeed, 40u);
    EXPECT_EQ(v.AlertDuration, 12u);
    // 3 is file (1) plus event log (2).
    EXPECT_EQ(v.LoggingDebug, 3u);
    EXPECT_EQ(v.LoggingError, 2u);
    EXPECT_EQ(v.LoggingUnknown, 0u);
    // Never set above, so this is the value the working copy already held.
    EXPECT_EQ(v.LoggingRevoked, 1u) << "untouched";
    EXPECT_EQ(v.LoggingGood, 2u);
    EXPECT_EQ(v.LoggingFullBody, 1u);
    EXPECT_FALSE(v.UseUserHomeForLogging);
    EXPECT_EQ(v.LoggingDir, u"/srv/logs");
    EXPECT_EQ(v.MaxLogSize, 64u);
    EXPECT_TRUE(v.EnableCRLCaching);
    EXPECT_FALSE(v.UseUserHomeForCRLs);
    EXPECT_EQ(v.CRLCacheDir, u"/srv/crls");
    // Only a and b remain, with b at its replaced period of 7200.
    EXPECT_EQ(v.CRLCacheEntries,
              (settings::CRLCacheEntryMap{{u"http://crl.example/b.crl", {7200, 0, u""}},
                                          {u"ldap://crl.example/a", {60, 0, u""}}}));
    ASSERT_EQ(v.TrustedVAs.size(), 1u);
    EXPECT_EQ(v.TrustedVAs[0], Certificate::FromChosenFile(ca.self().der)->der());

    // The library's own load reads it back the same way.
    LoadDefault();
    LoadSystemUser();
    EXPECT_EQ(GetSystemEnabled(), 0);
    EXPECT_EQ(GetResponderSkew(), 45);
    EXPECT_EQ(GetLogErrorToFile(), 0);
    // Set with -1 but read back as 1: the getters answer 1 for on.
    EXPECT_EQ(GetLogErrorToEventLog(), 1);
    EXPECT_EQ(ReadText(GetProxyPassword), u"pa55word");
    EXPECT_EQ(ReadText(GetCustomCRLDir), u"/srv/crls");
    std::vector<Record> signers = CollectRecords(GetRequestSigningCert);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0].display, u"Signer");
}

// Shared by the callback; length is taken to count a terminating character, which is dropped.
std::vector<std::pair<std::u16string, int32_t>> crl_updates;
int32_t CollectCRL(const char16_t* url, int32_t length, int32_t period) {
    crl_updates.emplace_back(std::u16string(url, static_cast<size_t>(length) - 1), period);
    return -1;
}

TEST_F(WorkingCopyTest, CRLUpdatesAreEnumeratedInURLOrder) {
    SetCRLUpdate("ldap://z.example/crl", 600);
    SetCRLUpdate("http://a.example/crl", 60);
    EXPECT_EQ(EnumCRLUpdates(CollectCRL), 1);
    EXPECT_EQ(crl_updates, (std::vector<std::pair<std::u16string, int32_t>>{
                               {u"http://a.example/crl", 60}, {u"ldap://z.example/crl", 600}}));
}

// The responders of one issuer, through EnumIssuerMappings and EnumResponders as the console
// reads them.
std::vector<std::u16string> responders;
// Same length convention as CollectCRL.
int32_t CollectResponder(const StellconCertRecord*, const char16_t* url, int32_t length) {
    responders.emplace_back(url, static_cast<size_t>(length) - 1);
    return -1;
}

// Clears the shared list so each call returns only this enumeration's URLs.
std::vector<std::u16string> Responders(const Record& issuer) {
    responders.clear();
    EnumResponders(Utf8(issuer.store).c_str(), Utf8(issuer.issuer).c_str(),
                   Utf8(issuer.public_key).c_str(), Utf8(issuer.serial).c_str(),
                   Utf8(issuer.display).c_str(), CollectResponder);
    return responders;
}

// issuer_ must be set before Place or Move; every call names the issuer in the "CA" store with
// display "Mapped CA".
class RanksTest : public WorkingCopyTest {
  protected:
    // A rank of -1 appends; any other rank is passed to the library as it stands.
    int32_t Place(const char* url, int32_t rank) {
        return SetIssuerResponderFromCertA("CA", Utf8(issuer_.issuer).c_str(),
                                           Utf8(issuer_.public_key).c_str(),
                                           Utf8(issuer_.serial).c_str(), "Mapped CA", url, rank);
    }
    // The decrease, increase and remove operations share this signature, rank before URL, so one
    // helper drives all three.
    int32_t Move(int32_t (*operation)(const char*, const char*, const char*, const char*,
                                      const char*, int32_t, const char*),
                 int32_t rank, const char* url) {
        return operation("CA", Utf8(issuer_.issuer).c_str(), Utf8(issuer_.public_key).c_str(),
                         Utf8(issuer_.serial).c_str(), "Mapped CA", rank, url);
    }
    CertIdentity issuer_;
};

// Insert at 1, append, replace at k, down, up, remove; every refusal leaves the order as it was;
// the service's own load reads the saved order back and finds the issuer's certificate.
TEST_F(RanksTest, RankOperationsGiveTheConsolesOrderAlsoInTheServicesLoad) {
    const auto mapped = stwtest::TestCa::CreateRoot(root_ / "pki" / "mapped", "/CN=Mapped CA");
    const auto mapped_cert = Certificate::FromChosenFile(mapped.self().der);
    ASSERT_TRUE(mapped_cert);
    // Added to the local machine CA store so the service's load can find the issuer's certificate.
    auto store =
        platform::crypt::CertStore::OpenSystem(u"CA", platform::crypt::StoreLocation::kLocalMachine,
                                               platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Add(*mapped_cert));
    issuer_ = common::MakeCertIdentity(u"CA", *mapped_cert);
    // Never added to a store: this issuer is mapped from its certificate file.
    const auto other = stwtest::TestCa::CreateRoot(root_ / "pki" / "other", "/CN=Other CA");

    LoadSystemUser();
    // a at 1 gives a; two appends give a, b, c; c is then replaced at 3 by C, giving a, b, C.
    EXPECT_EQ(Place("http://a.example/", 1), 1);
    EXPECT_EQ(Place("http://b.example/", -1), 1);
    EXPECT_EQ(Place("https://c.example/", -1), 1);
    EXPECT_EQ(Place("http://C.example/", 3), 1);
    // Decreasing C's rank from 3 gives a, C, b; increasing a's from 1 then gives C, a, b.
    EXPECT_EQ(Move(DecreaseResponderRankA, 3, "http://C.example/"), 1);
    EXPECT_EQ(Move(IncreaseResponderRankA, 1, "http://a.example/"), 1);
    // C, a, b: each refusal below changes nothing.
    EXPECT_EQ(Place("http://b.example/", -1), 0) << "a URL the issuer has";
    EXPECT_EQ(Place("http://b.example/", 1), 0) << "a URL the issuer has at another rank";
    EXPECT_EQ(Place("", -1), 0);
    EXPECT_EQ(Place("ftp://d.example/", -1), 0);
    EXPECT_EQ(Place("http://", -1), 0);
    // Rank 5 lies past the end of a three-entry list.
    EXPECT_EQ(Place("http://d.example/", 5), 0);
    // C is already at rank 1 and b already last, so neither can move further.
    EXPECT_EQ(Move(DecreaseResponderRankA, 1, "http://C.example/"), 0);
    EXPECT_EQ(Move(IncreaseResponderRankA, 3, "http://b.example/"), 0);
    EXPECT_EQ(Move(RemoveIssuerResponderA, 2, "http://b.example/"), 0) << "not the URL at 2";
    // Placing b at the rank it already holds is accepted and changes nothing.
    EXPECT_EQ(Place("http://b.example/", 3), 1) << "the same URL at its own rank";
    // Removes a from rank 2, leaving C, b.
    EXPECT_EQ(Move(RemoveIssuerResponderA, 2, "http://a.example/"), 1);
    EXPECT_EQ(SetIssuerResponderFromFileA(other.self().cert.c_str(), "http://other.example/", 1),
              1);
    // A certificate file that does not exist is refused.
    EXPECT_EQ(SetIssuerResponderFromFileA((root_ / "missing.cer").c_str(), "http://x/", 1), 0);

    // Two issuers now: the mapped CA and the one mapped from its file.
    std::vector<Record> issuers = CollectRecords(EnumIssuerMappings);
    ASSERT_EQ(issuers.size(), 2u);
    // Matched by issuer, public key and serial, so the display text plays no part.
    const auto mine = std::find_if(issuers.begin(), issuers.end(), [&](const Record& r) {
        return r.issuer == issuer_.issuer && r.public_key == issuer_.public_key &&
               r.serial == issuer_.serial;
    });
    ASSERT_NE(mine, issuers.end());
    EXPECT_EQ(Responders(*mine),
              (std::vector<std::u16string>{u"http://C.example/", u"http://b.example/"}));
    ASSERT_EQ(SaveSystemUser(), 1);

    // The service loads the system user with the common application data folder as its profile.
    auto service_view =
        ServiceLoad(std::u16string(platform::kSystemUserName), platform::CommonAppData());
    ASSERT_TRUE(service_view);
    EXPECT_EQ(service_view->GetResponders(issuer_),
              (std::vector<std::u16string>{u"http://C.example/", u"http://b.example/"}));
    const auto other_cert = Certificate::FromChosenFile(other.self().der);
    // Looked up with an empty store name, and the mapping is still found.
    EXPECT_EQ(service_view->GetResponders(common::MakeCertIdentity(u"", *other_cert)),
              std::vector<std::u16string>{u"http://other.example/"});
    // Both issuers' certificates are in the service's set, including the one that came only from a
    // file.
    const auto ir_certs = service_view->GetIRCerts()->Certificates();
    EXPECT_NE(std::find(ir_certs.begin(), ir_certs.end(), mapped_cert->der()), ir_certs.end());
    EXPECT_NE(std::find(ir_certs.begin(), ir_certs.end(), other_cert->der()), ir_certs.end());

    // Removes the whole mapping, not one URL, so one issuer is left.
    EXPECT_EQ(RemoveIssuerA("CA", Utf8(issuer_.issuer).c_str(), Utf8(issuer_.public_key).c_str(),
                            Utf8(issuer_.serial).c_str(), "Mapped CA"),
              1);
    EXPECT_EQ(CollectRecords(EnumIssuerMappings).size(), 1u);
}

// -- settings that cannot be read -----------------------------------------------------------

struct UnreadableCase {
    const char* scope;
    const char* load;
    const char* save;
    bool as_user;  // the user's own scope, loaded by the user
};

class UnreadableScopeTest : public WorkingCopyTest,
                            public testing::WithParamInterface<UnreadableCase> {};

// Settings that a newer version stored are neither loaded nor saved over: the load answers 0 and
// says why, and the working copy (here the previous scope's) cannot be stored there.
TEST_P(UnreadableScopeTest, IsNeitherLoadedNorSavedOver) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    const UnreadableCase& c = GetParam();
    // The case's own location: alice's key for CurrentUser, otherwise the named machine scope.
    const std::u16string location = c.as_user ? KeyOf(alice)
                                    : std::string(c.scope) == "Default"
                                        ? settings::DefaultSettingsLocation()
                                        : settings::SystemSettingsLocation();
    // Seeds a readable marker first, then raises SettingsVersion to 4 in the same key so it counts
    // as stored by a newer version.
    SaveMarker(location, kSystemMarker, 1);
    const settings::RegistryLocation parsed = settings::ParseRegistryLocation(location);
    reg::Key key;
    // The key is kept open to read back at the end what the failed save left.
    ASSERT_EQ(reg::Key::Open(parsed.root, parsed.path, reg::Access::Write, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.SetDword(u"SettingsVersion", 4), platform::kErrorSuccess);

    const std::optional<stwtest::TestUser> as =
        c.as_user ? std::optional<stwtest::TestUser>(alice) : std::nullopt;
    Answers answers = Drive(
        {c.load, "GetLastLoadError?", "SetMaxCacheLife#" + std::to_string(kSaved), c.save}, as);
    // The load answers 0 and its reason names settings version 4.
    EXPECT_EQ(answers[c.load], "0");
    EXPECT_NE(answers["GetLastLoadError"].find("settings version 4"), std::string::npos)
        << answers["GetLastLoadError"];
    EXPECT_EQ(answers[c.save], "0");
    // A scope that loads clears the reason.
    const char* sound = std::string(c.load) == "LoadDefault" ? "LoadSystemUser" : "LoadDefault";
    answers = Drive({c.load, sound, "GetLastLoadError?"}, as);
    EXPECT_EQ(answers[sound], "1");
    // After that load succeeds, the load error reads "(none)".
    EXPECT_EQ(answers["GetLastLoadError"], "(none)");

    uint32_t version = 0, marker = 0;
    ASSERT_EQ(key.GetDword(u"SettingsVersion", version), platform::kErrorSuccess);
    ASSERT_EQ(key.GetDword(u"MaxCacheLife", marker), platform::kErrorSuccess);
    // The key still holds version 4 and marker 333, so the refused save wrote neither.
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(marker, kSystemMarker);
}

INSTANTIATE_TEST_SUITE_P(
    EveryScope, UnreadableScopeTest,
    testing::Values(UnreadableCase{"Default", "LoadDefault", "SaveDefault", false},
                    UnreadableCase{"SystemUser", "LoadSystemUser", "SaveSystemUser", false},
                    UnreadableCase{"CurrentUser", "LoadCurrentUser", "SaveCurrentUser", true}),
    [](const testing::TestParamInfo<UnreadableCase>& p) { return std::string(p.param.scope); });

// A user whose settings hive cannot be read is told which file it is and what to do.
TEST_F(WorkingCopyTest, ADamagedUserHiveIsNamedWithWhatToDo) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::PrepareHomeUnderRoot(alice);
    // A first save makes sure her hive file exists before it is damaged.
    ASSERT_EQ(Drive({"LoadCurrentUser", "SetMaxCacheLife#5", "SaveCurrentUser"},
                    alice)["SaveCurrentUser"],
              "1");
    fs::path hive;
    {
        // Impersonating alice resolves the current-user hive to her file and writes it with her
        // rights; leaving the block ends the impersonation.
        platform::Impersonation as_alice(alice.uid, alice.gid);
        ASSERT_TRUE(as_alice.ok());
        hive = reg::HiveFile(reg::Root::CurrentUser);
        // 4096 bytes of 'x', which the hive reader cannot read.
        stwtest::WriteFileBytes(hive, std::string(4096, 'x'));
    }
    const Answers answers =
        Drive({"LoadCurrentUser", "GetLastLoadError?", "SaveCurrentUser"}, alice);
    EXPECT_EQ(answers.at("LoadCurrentUser"), "0");
    EXPECT_EQ(answers.at("GetLastLoadError"),
              "The settings hive " + hive.string() +
                  " is damaged and cannot be read. Move it aside (for example, rename it to "
                  "registry.hive.damaged) and start the console again: these settings then start "
                  "from the defaults.");
    EXPECT_EQ(answers.at("SaveCurrentUser"), "0");
    // The refused save left the damaged file exactly as it was.
    EXPECT_EQ(stwtest::ReadFileBytes(hive), std::string(4096, 'x'));
}

// Root started through sudo or pkexec edits the settings of the user who started it, as that
// user: a fresh process of that user reads them, and a folder is tested with that user's rights.
class InvokingUserTest : public WorkingCopyTest, public testing::WithParamInterface<const char*> {};

TEST_P(InvokingUserTest, RootEditsTheSettingsOfTheUserWhoStartedIt) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    const fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    // A folder only its owner, root, may enter or write, so alice cannot write into it.
    const fs::path root_only = root_ / "root-only";
    fs::create_directories(root_only);
    fs::permissions(root_only, fs::perms::owner_all);
    // SUDO_UID or PKEXEC_UID set to alice's uid, passed to a console that itself runs as root.
    const std::string invoked = std::string(GetParam()) + "=" + std::to_string(alice.uid);
    const Answers answers = Drive({"LoadCurrentUser", "SetMaxCacheLife#" + std::to_string(kSaved),
                                   "SaveCurrentUser", "TestDirForWritingA:" + root_only.string()},
                                  std::nullopt, {invoked});
    EXPECT_EQ(answers.at("LoadCurrentUser"), "1");
    EXPECT_EQ(answers.at("SaveCurrentUser"), "1");
    // The folder is tested with alice's rights, so root's own access to it does not count.
    EXPECT_EQ(answers.at("TestDirForWritingA"), "0");
    // A fresh process of alice's own reads the value root saved.
    EXPECT_EQ(Drive({"LoadCurrentUser", "GetMaxCacheLife"}, alice).at("GetMaxCacheLife"),
              std::to_string(kSaved));
    // Stored in the user's own hive, which stays theirs; root's own settings are untouched.
    platform::Impersonation as_alice(alice.uid, alice.gid);
    ASSERT_TRUE(as_alice.ok());
    struct stat status {};
    ASSERT_EQ(::stat(reg::HiveFile(reg::Root::CurrentUser).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, alice.uid);
    // rfind at position 0 is a prefix test: the hive path must start with her home folder.
    EXPECT_EQ(reg::HiveFile(reg::Root::CurrentUser).string().rfind(home.string(), 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Starters, InvokingUserTest, testing::Values("SUDO_UID", "PKEXEC_UID"));

// Root that no user started has no user settings to edit: the checks root makes use the system
// user's settings.
TEST_F(WorkingCopyTest, RootAloneHasNoCurrentUser) {
    // Run as root with neither variable set, so there is no user to edit.
    const Answers answers = Drive(
        {"LoadCurrentUser", "GetLastLoadError?", "SaveCurrentUser", "ResetCurrentUserToDefaults"});
    EXPECT_EQ(answers.at("LoadCurrentUser"), "0");
    // The load's reason points to the "System User" settings.
    EXPECT_NE(answers.at("GetLastLoadError").find("\"System User\" settings"), std::string::npos);
    EXPECT_EQ(answers.at("SaveCurrentUser"), "0");
    EXPECT_EQ(answers.at("ResetCurrentUserToDefaults"), "0");
}

}  // namespace
}  // namespace stellcon_test
