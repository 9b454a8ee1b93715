/*
 * Exercises loading and saving settings in the machine registry hive at one fixed test key: the
 * exact values and subkeys written, the upgrade of older layouts, the refusal of unknown versions,
 * and what counts as nothing stored. The fixture skips unless it runs as root. Its helpers create,
 * open and read the key directly, so tests can plant raw values before a load and inspect the
 * layout after a save. Lists are kept as numbered values or numbered subkeys: TrustedVAs, IRCerts,
 * IRMappings with their Responders, and CRLCacheEntries.
 */
#include <gtest/gtest.h>

#include "common/settings/settings.h"
#include "common/settings/settings_names.h"
#include "platform/crypt/cert_store.h"
#include "platform/crypt/certificate.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "tests/common/settings/settings_fixture.h"

namespace settings_test {
namespace {

namespace reg = platform::registry;
using platform::kErrorSuccess;

// Path below HKLM for the raw registry helpers. kLocation names the same key in the form the
// settings object takes.
constexpr std::u16string_view kKeyPath = u"Software\\Tallowmere\\Quorvane\\TestSettings";
constexpr std::u16string_view kLocation = u"HKLM\\Software\\Tallowmere\\Quorvane\\TestSettings";

class SettingsRegistryTest : public SettingsTest {
  protected:
    // Skips every test of this fixture, including the parameterised subclass below, when the
    // process is not effectively root.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the machine hive is written by root only";
    }
    // Creates the test key, or a path below it such as IRMappings\\0. A failed create counts as a
    // test failure, but a key object is still returned.
    reg::Key CreateKey(std::u16string_view below = {}) {
        std::u16string path(kKeyPath);
        if (!below.empty())
            path += u"\\" + std::u16string(below);
        reg::Key key;
        EXPECT_EQ(reg::Key::Create(reg::Root::LocalMachine, path, key), kErrorSuccess);
        return key;
    }
    // The result of Open is ignored, so tests notice a missing key only through the values they
    // read from it.
    reg::Key OpenKey(std::u16string_view below = {}) {
        std::u16string path(kKeyPath);
        if (!below.empty())
            path += u"\\" + std::u16string(below);
        reg::Key key;
        reg::Key::Open(reg::Root::LocalMachine, path, reg::Access::Read, key);
        return key;
    }
    std::u16string String(const reg::Key& key, std::u16string_view name) {
        std::u16string text;
        key.GetString(name, text);
        return text;
    }
    uint32_t Dword(const reg::Key& key, std::u16string_view name) {
        // Starts from a distinct non-zero value, so a read that does not fill it cannot pass a
        // check that expects 0.
        uint32_t value = 0xDEAD;
        key.GetDword(name, value);
        return value;
    }
};

// FillEverything sets every field and list. After a save and a load the values must match, and
// then the raw key is checked value by value for its layout.
TEST_F(SettingsRegistryTest, EveryValueAndListRoundTripsInTheKeyLayout) {
    settings::CertBlob va1 = MakeCert("VA1"), va2 = MakeCert("VA2"), ir = MakeCert("IR");
    settings::Settings settings;
    FillEverything(settings, va1, va2, ir);
    settings.SetProxyPassword(u"s3cret");
    ASSERT_TRUE(settings.SaveToLocation(kLocation));

    settings::Settings read;
    ASSERT_TRUE(read.LoadFromLocation(kLocation));
    ExpectSameValues(read.Values(), settings.Values());

    reg::Key key = OpenKey();
    // A save stamps the current layout version, 3.
    EXPECT_EQ(Dword(key, u"SettingsVersion"), 3u);
    EXPECT_EQ(Dword(key, u"EnableAgent"), 0u);
    EXPECT_EQ(Dword(key, u"LoggingDebug"), 3u);
    EXPECT_EQ(Dword(key, u"UseSigningCert"), 1u);
    EXPECT_EQ(String(key, u"ProxyHost"), u"proxy.example");
    std::u16string stored = String(key, u"ProxyPassword");
    // The password value holds only the protected form, never the clear text.
    EXPECT_EQ(stored.find(u"s3cret"), std::u16string::npos);
    EXPECT_TRUE(stored.starts_with(u"STWKDP1:"));

    // The signing certificate is stored as a subkey of string values, not as one blob.
    reg::Key signer = OpenKey(u"SigningCert");
    EXPECT_EQ(String(signer, u"CertStore"), u"My");
    EXPECT_EQ(String(signer, u"DisplayName"), u"Signer");
    EXPECT_EQ(String(signer, u"IssuerName"), u"1122");
    EXPECT_EQ(String(signer, u"SerialNumber"), u"01");
    EXPECT_EQ(String(signer, u"PublicKey"), u"AABB");

    std::vector<uint8_t> blob;
    // List entries are values named by their index: the second trusted VA is value 1, the first IR
    // certificate is value 0.
    ASSERT_EQ(OpenKey(u"TrustedVAs").GetBinary(u"1", blob), kErrorSuccess);
    EXPECT_EQ(blob, va2);
    ASSERT_EQ(OpenKey(u"IRCerts").GetBinary(u"0", blob), kErrorSuccess);
    EXPECT_EQ(blob, ir);

    // Each mapped issuer is a numbered subkey holding IssuerName. Its URLs are numbered values of
    // a Responders subkey, in rank order.
    reg::Key first = OpenKey(u"IRMappings\\0");
    EXPECT_EQ(String(first, u"IssuerName"), u"AA");
    reg::Key responders = OpenKey(u"IRMappings\\0\\Responders");
    EXPECT_EQ(String(responders, u"0"), u"http://a1/");
    EXPECT_EQ(String(responders, u"1"), u"http://a2/");
    EXPECT_EQ(String(OpenKey(u"IRMappings\\1\\Responders"), u"0"), u"http://b1/");

    // CRL cache entries are numbered subkeys holding URL, Period, LastUpdate and CurrentFile.
    reg::Key crl = OpenKey(u"CRLCacheEntries\\0");
    EXPECT_EQ(String(crl, u"URL"), u"http://crl/a.crl");
    EXPECT_EQ(Dword(crl, u"Period"), 60u);
    EXPECT_EQ(Dword(crl, u"LastUpdate"), 1700000000u);
    EXPECT_EQ(String(crl, u"CurrentFile"), u"a1.crl");
}

// A value written by an older layout in plain text is still read.
TEST_F(SettingsRegistryTest, PlainTextPasswordOfAnOlderLayoutIsRead) {
    reg::Key key = CreateKey();
    key.SetDword(u"SettingsVersion", 3);
    key.SetString(u"ProxyPassword", u"old-plain");
    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(kLocation));
    EXPECT_EQ(settings.ProxyPassword(), u"old-plain");
    // The next save writes the protected form, so plain text does not outlive one load-and-save.
    ASSERT_TRUE(settings.SaveToLocation(kLocation));
    EXPECT_TRUE(String(OpenKey(), u"ProxyPassword").starts_with(u"STWKDP1:"));
}

// Responders are placed by the numbers in their value names, not by the order of the values.
TEST_F(SettingsRegistryTest, RespondersAreOrderedByValueName) {
    // Values 1 and 0 are written out of order, along with 9 and a non-numeric name. The list still
    // comes out as exactly first then second, so placement follows the number in the name, 9 past
    // the count of values is dropped, and x adds nothing.
    CreateKey().SetDword(u"SettingsVersion", 3);
    reg::Key issuer = CreateKey(u"IRMappings\\0");
    issuer.SetString(u"IssuerName", u"AA");
    reg::Key responders = CreateKey(u"IRMappings\\0\\Responders");
    responders.SetString(u"1", u"http://second/");
    responders.SetString(u"0", u"http://first/");
    responders.SetString(u"9", u"http://beyond-the-count/");
    responders.SetString(u"x", u"http://not-a-number-counts-as-0/");
    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(kLocation));
    auto issuers = settings.GetMappedIssuers();
    ASSERT_EQ(issuers.size(), 1u);
    EXPECT_EQ(settings.GetResponders(issuers[0]),
              (std::vector<std::u16string>{u"http://first/", u"http://second/"}));
}

// Issuer 7 has no Responders subkey and is the only mapping. It must survive a load, a save and a
// reload with an empty URL list.
TEST_F(SettingsRegistryTest, IssuerWithoutRespondersSurvivesARoundTrip) {
    CreateKey().SetDword(u"SettingsVersion", 3);
    CreateKey(u"IRMappings\\7").SetString(u"IssuerName", u"AA");
    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(kLocation));
    ASSERT_TRUE(settings.SaveToLocation(kLocation));
    settings::Settings again;
    ASSERT_TRUE(again.LoadFromLocation(kLocation));
    auto issuers = again.GetMappedIssuers();
    ASSERT_EQ(issuers.size(), 1u);
    EXPECT_EQ(issuers[0].issuer, u"AA");
    EXPECT_TRUE(again.GetResponders(issuers[0]).empty());
}

// A save rewrites the whole key: what the object does not hold is gone afterwards.
TEST_F(SettingsRegistryTest, SaveRemovesWhatTheObjectDoesNotWrite) {
    // Plants a value the object does not write, an extra TrustedVAs entry and an unrelated nested
    // subkey, then saves a default object over them.
    reg::Key key = CreateKey();
    key.SetDword(u"ReloadSettings", 1);
    CreateKey(u"TrustedVAs").SetBinary(u"0", {1, 2, 3});
    CreateKey(u"Stray\\Deeper");
    settings::Settings settings;
    ASSERT_TRUE(settings.SaveToLocation(kLocation));
    reg::Key after = OpenKey();
    uint32_t value = 0;
    // Not found rather than 0, so the value itself is gone.
    EXPECT_EQ(after.GetDword(u"ReloadSettings", value), platform::kErrorFileNotFound);
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(after.EnumSubkeys(subkeys), kErrorSuccess);
    // Names are upper-cased before comparing, so the stray subkey is caught whatever case it comes
    // back in.
    for (const auto& name : subkeys)
        EXPECT_NE(platform::AsciiUpper(name), u"STRAY");
    std::vector<reg::ValueEntry> vas;
    ASSERT_EQ(OpenKey(u"TrustedVAs").EnumValues(vas), kErrorSuccess);
    // The TrustedVAs key may remain, but a default object has no trusted VAs, so it holds no
    // values.
    EXPECT_TRUE(vas.empty());
}

// Values missing from a key read as 0, false or empty, not as the built-in defaults; a Bool is
// true only when it is exactly 1.
TEST_F(SettingsRegistryTest, AbsentValuesAndBoolsOtherThanOne) {
    // Only three values are planted; every other value is absent.
    reg::Key key = CreateKey();
    key.SetDword(u"SettingsVersion", 3);
    // 2 is not 1, so EnableAIA reads false, although a new object defaults it to true.
    key.SetDword(u"EnableAIA", 2);
    key.SetDword(u"EnableNonce", 1);
    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(kLocation));
    EXPECT_FALSE(settings.GetEnableAIA());
    EXPECT_TRUE(settings.GetEnableNonce());
    EXPECT_FALSE(settings.GetEnableCache());
    EXPECT_FALSE(settings.GetEnableAgent());
    EXPECT_EQ(settings.GetMaxLogSize(), 0u);
    // These two are exceptions to reading as zero: an absent UpdateVersion reads as -1 and an
    // absent SocketTimeout as 5000.
    EXPECT_EQ(settings.GetUpdateVersion(), -1);
    EXPECT_EQ(settings.GetSocketTimeout(), 5000);
    EXPECT_EQ(settings.GetLoggingError(), 0u);
    EXPECT_EQ(settings.DefaultResponderURL(), u"");
    EXPECT_FALSE(settings.GetSigningCert(nullptr));
}

// A version to plant, or none to leave SettingsVersion out, and the outcome the load must report.
struct RefusedKeyCase {
    const char* name;
    std::optional<uint32_t> version;
    settings::LoadOutcome outcome;
};

// Combines the root-only fixture with a parameter, so every refused version goes through the same
// checks.
class SettingsRegistryRefusedTest : public SettingsRegistryTest,
                                    public testing::WithParamInterface<RefusedKeyCase> {};

// A version this system does not know is refused before anything in the object changes.
TEST_P(SettingsRegistryRefusedTest, LeavesTheObjectAsItWas) {
    // Before the load, the object gets a trusted VA, a responder and MaxCacheLife 99, while the
    // key holds MaxCacheLife 5. Still seeing 99 afterwards proves nothing was applied.
    settings::CertBlob va = MakeCert("VA");
    reg::Key key = CreateKey();
    if (GetParam().version)
        key.SetDword(u"SettingsVersion", *GetParam().version);
    key.SetDword(u"MaxCacheLife", 5);
    settings::Settings settings;
    settings.Edit().AddTrustedVA(va);
    settings.Edit().AddResponder(Identity(u"AA", u"K", u"1"), u"http://a/");
    settings.SetMaxCacheLife(99);
    const settings::LoadResult result = settings.LoadFromLocation(kLocation);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.outcome, GetParam().outcome);
    // Only a newer version reports its number, here 4; damaged keys report 0.
    EXPECT_EQ(result.version, result.outcome == settings::LoadOutcome::kNewerVersion ? 4 : 0);
    EXPECT_TRUE(result.Unreadable());
    EXPECT_EQ(settings.GetMaxCacheLife(), 99u);
    EXPECT_EQ(settings.GetTrustedVAs(), std::vector<settings::CertBlob>{va});
    EXPECT_EQ(settings.GetMappedIssuers().size(), 1u);
    // Not even the location is taken from a refused key.
    EXPECT_EQ(settings.GetLocation(), u"");
}

// The case named negative plants a DWORD that is negative when read as signed. Like 0 and a
// missing version, it counts as damaged, not as newer.
INSTANTIATE_TEST_SUITE_P(
    Versions, SettingsRegistryRefusedTest,
    testing::Values(RefusedKeyCase{"version_4", 4u, settings::LoadOutcome::kNewerVersion},
                    RefusedKeyCase{"version_0", 0u, settings::LoadOutcome::kDamaged},
                    RefusedKeyCase{"negative", 0xFFFFFFFEu, settings::LoadOutcome::kDamaged},
                    RefusedKeyCase{"missing", {}, settings::LoadOutcome::kDamaged}),
    [](const testing::TestParamInfo<RefusedKeyCase>& p) { return std::string(p.param.name); });

// Nothing stored: no key, or one that holds no more than the installer's UpdateVersion.
TEST_F(SettingsRegistryTest, MissingKeyIsNotLoaded) {
    // A missing key reports kNothingStored. A key that holds only UpdateVersion gets the same
    // outcome, and unlike a refused version it is not unreadable.
    settings::Settings settings;
    settings::LoadResult result = settings.LoadFromLocation(kLocation);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.outcome, settings::LoadOutcome::kNothingStored);
    CreateKey().SetDword(u"UpdateVersion", 7);
    result = settings.LoadFromLocation(kLocation);
    EXPECT_EQ(result.outcome, settings::LoadOutcome::kNothingStored);
    EXPECT_FALSE(result.Unreadable());
}

// Upper-case hex, two digits per byte, high nibble first; for example, the byte 0x1F gives u"1F".
// Issuer fields of the planted old key are written this way.
std::u16string Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// An old key is upgraded: the logging values take their defaults, the mapped issuers that the
// system stores hold go into IRCerts, and the key is rewritten in the current layout.
TEST_F(SettingsRegistryTest, VersionOneKeyIsUpgradedAndRewritten) {
    settings::CertBlob issuer_der = MakeCert("Mapped Issuer");
    auto issuer = platform::crypt::Certificate::FromDer(issuer_der);
    ASSERT_TRUE(issuer);
    // The mapped issuer is added to the machine CA store first, so that the upgrade can find it
    // there.
    auto store =
        platform::crypt::CertStore::OpenSystem(u"CA", platform::crypt::StoreLocation::kLocalMachine,
                                               platform::crypt::StoreOpen::kReadWrite);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Add(*issuer));

    reg::Key key = CreateKey();
    // Version 1 key with LoggingDebug 1, LoggingError 0 and EnableNotifySelfSigned 1. Reading 0, 1
    // and false afterwards shows these were replaced, not read.
    key.SetDword(u"SettingsVersion", 1);
    key.SetDword(u"LoggingDebug", 1);
    key.SetDword(u"LoggingError", 0);
    key.SetDword(u"EnableNotifySelfSigned", 1);
    reg::Key found = CreateKey(u"IRMappings\\0");
    found.SetString(u"IssuerName", Hex(issuer->IssuerDer()));
    found.SetString(u"PublicKey", Hex(issuer->PublicKeyBits()));
    found.SetString(u"SerialNumber", Hex(issuer->SerialNumber()));
    CreateKey(u"IRMappings\\0\\Responders").SetString(u"0", u"http://found/");
    // Issuer 1 names no certificate in the store, so only issuer 0's certificate should reach
    // IRCerts.
    reg::Key missing = CreateKey(u"IRMappings\\1");
    missing.SetString(u"IssuerName", u"00");
    CreateKey(u"IRMappings\\1\\Responders").SetString(u"0", u"http://missing/");

    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(kLocation));
    EXPECT_EQ(settings.GetLoggingDebug(), 0u);
    EXPECT_EQ(settings.GetLoggingError(), 1u);
    EXPECT_EQ(settings.GetLoggingUnknown(), 1u);
    EXPECT_FALSE(settings.GetEnableNotifySelfSigned());
    // IRCerts holds exactly the one certificate found in the store.
    EXPECT_EQ(settings.GetIRCerts()->Certificates(), std::vector<settings::CertBlob>{issuer_der});

    reg::Key after = OpenKey();
    // The load also rewrote the key at version 3 with the upgraded values, so reading an old key
    // changes the registry.
    EXPECT_EQ(Dword(after, u"SettingsVersion"), 3u);
    EXPECT_EQ(Dword(after, u"LoggingError"), 1u);
    EXPECT_EQ(Dword(after, u"EnableNotifySelfSigned"), 0u);
    std::vector<uint8_t> blob;
    ASSERT_EQ(OpenKey(u"IRCerts").GetBinary(u"0", blob), kErrorSuccess);
    EXPECT_EQ(blob, issuer_der);
}

}  // namespace
}  // namespace settings_test
