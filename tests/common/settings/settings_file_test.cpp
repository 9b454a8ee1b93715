/*
 * Checks the settings file format against bytes built by hand with Bytes and AppendBase. Saving is
 * checked byte for byte, both for a default object and for one with every value and list filled.
 * Versions 1 to 3 are read and upgraded in memory without rewriting the file. Damaged, cut, padded
 * and newer files are refused, leaving both the object and the file as they were. Other tests
 * cover absent numbers, unterminated texts, dropped list entries, and a save that fails.
 */
#include <gtest/gtest.h>

#include "common/settings/file_archive.h"
#include "common/settings/settings.h"
#include "tests/common/settings/settings_bytes.h"
#include "tests/common/settings/settings_fixture.h"

namespace settings_test {
namespace {

using stwtest::ReadFileBytes;
using stwtest::WriteFileBytes;

class SettingsFileTest : public SettingsTest {};

// The exact bytes a default-constructed Settings saves: version 3, the default base values, then
// the two version-3 tail numbers as zero.
std::string NewObjectFile() {
    Bytes b;
    b.U32(3);
    AppendBase(b, BaseFields{});
    b.U32(0).U32(0);  // EnableNotifySelfSigned, IRCerts
    return b.str();
}

TEST_F(SettingsFileTest, NewObjectSavesTheDefaultsByteForByte) {
    std::u16string location = FileLocation("cfg/new.cfg");
    settings::Settings settings;
    ASSERT_TRUE(settings.SaveToLocation(location));
    std::string bytes = ReadFileBytes(root_ / "cfg/new.cfg");
    EXPECT_EQ(bytes, NewObjectFile());
    // The version is the first little-endian 32-bit number.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x03\0\0\0", 4));
    // DefaultResponderURL, the empty text, right after three numbers and the version.
    EXPECT_EQ(bytes.substr(16, 6), std::string("\x02\0\0\0\0\0", 6));
}

TEST_F(SettingsFileTest, EveryValueAndListIsWrittenInTableOrderAndReadsBack) {
    settings::CertBlob va1 = MakeCert("VA1"), va2 = MakeCert("VA2"), ir = MakeCert("Issuer");
    settings::Settings settings;
    FillEverything(settings, va1, va2, ir);
    std::u16string location = FileLocation("cfg/full.cfg");
    ASSERT_TRUE(settings.SaveToLocation(location));

    Bytes b;
    // After version 3 comes update version 7. The file holds values in table order, so any
    // reordering in the writer breaks this comparison.
    b.U32(3).U32(7).U32(0).U32(0).Str(u"http://ocsp.example/");
    b.U32(1).U32(0).U32(2).U32(1).U32(0).U32(1).U32(0).U32(1);
    b.U32(3).U32(2).U32(0).U32(2).U32(1).U32(1);
    b.U32(120).U32(30).U32(1).Str(u"/var/log/x").U32(1).Str(u"proxy.example").U32(3128);
    b.Str(u"alice").Str(u"");
    b.U32(0).U32(64).U32(0).U32(0).U32(50).U32(9).U32(1).U32(0).Str(u"/var/cache/crl");
    // Signing certificate: store, display name, issuer, serial, public key.
    b.U32(1).Str(u"My").Str(u"Signer").Str(u"1122").Str(u"01").Str(u"AABB");
    // The TrustedVAs count, then each certificate as a byte count followed by its raw bytes.
    b.U32(2).Blob(AsString(va1)).Blob(AsString(va2));
    // Issuers in identity order (issuer text first), URLs in rank order.
    b.U32(2);
    // Each mapping holds five identity texts, then its responder count and URLs; issuer "AA" sorts
    // before "BB".
    b.Str(u"CA")
        .Str(u"Name")
        .Str(u"AA")
        .Str(u"01")
        .Str(u"K1")
        .U32(2)
        .Str(u"http://a1/")
        .Str(u"http://a2/");
    b.Str(u"CA").Str(u"Name").Str(u"BB").Str(u"02").Str(u"K2").U32(1).Str(u"http://b1/");
    // CRL entries in URL order.
    b.U32(2);
    // URL, period, a number and a file name. An empty file name is still written as a terminated
    // empty text.
    b.Str(u"http://crl/a.crl").U32(60).U32(1700000000).Str(u"a1.crl");
    b.Str(u"http://crl/z.crl").U32(3600).U32(0).Str(u"");
    // Socket timeout 7000, then the version-3 tail: EnableNotifySelfSigned 1, one IRCert, and its
    // blob.
    b.U32(7000).U32(1).U32(1).Blob(AsString(ir));
    EXPECT_EQ(ReadFileBytes(root_ / "cfg/full.cfg"), b.str());

    settings::Settings read;
    ASSERT_TRUE(read.LoadFromLocation(location));
    ExpectSameValues(read.Values(), settings.Values());
    EXPECT_EQ(read.GetLocation(), location);
    EXPECT_EQ(read.GetSettingsVersion(), 3);
}

TEST_F(SettingsFileTest, AnAbsentIdentityFieldIsTheNumberZeroAlone) {
    settings::Settings settings;
    // The two empty fields are written as a bare zero count. An empty Str, by contrast, writes 2
    // and two zero bytes, as the DefaultResponderURL check above shows.
    settings.SetSigningCert(Identity(u"11", u"22", u"33", u"", u""));
    std::u16string location = FileLocation("cfg/id.cfg");
    ASSERT_TRUE(settings.SaveToLocation(location));
    Bytes expected;
    expected.U32(1).U32(0).U32(0).Str(u"11").Str(u"33").Str(u"22");
    std::string bytes = ReadFileBytes(root_ / "cfg/id.cfg");
    // Searches the file instead of comparing it whole, so only the signing certificate's layout is
    // pinned.
    EXPECT_NE(bytes.find(expected.str()), std::string::npos);
}

struct VersionCase {
    const char* name;
    uint32_t version;
    uint32_t logging[6];           // as stored
    uint32_t expected_logging[6];  // as read
    // Versions 1 and 2 end after the base values, so they read EnableNotifySelfSigned as false and
    // no IRCerts.
    bool self_signed_tail;         // version 3 carries EnableNotifySelfSigned 1 and a store
};

class SettingsFileVersionTest : public SettingsFileTest,
                                public testing::WithParamInterface<VersionCase> {};

// Older layouts are read and upgraded in memory; the file itself stays as it was.
TEST_P(SettingsFileVersionTest, ReadsBackAndLeavesTheFileAlone) {
    const VersionCase& c = GetParam();
    settings::CertBlob ir = MakeCert("Issuer");
    BaseFields fields;
    fields.update_version = 4;
    fields.default_responder = u"http://r/";
    fields.proxy_port = 8080;
    std::copy(std::begin(c.logging), std::end(c.logging), fields.logging);
    Bytes b;
    b.U32(c.version);
    AppendBase(b, fields);
    if (c.self_signed_tail)
        b.U32(1).U32(1).Blob(AsString(ir));
    std::u16string location = FileLocation("cfg/old.cfg");
    WriteFileBytes(root_ / "cfg/old.cfg", b.str());

    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(location));
    EXPECT_EQ(settings.GetUpdateVersion(), 4);
    EXPECT_EQ(settings.DefaultResponderURL(), u"http://r/");
    EXPECT_EQ(settings.GetProxyPort(), 8080u);
    // 5000 comes from the BaseFields default, not from an upgrade.
    EXPECT_EQ(settings.GetSocketTimeout(), 5000);
    EXPECT_EQ(settings.GetLoggingDebug(), c.expected_logging[0]);
    EXPECT_EQ(settings.GetLoggingError(), c.expected_logging[1]);
    EXPECT_EQ(settings.GetLoggingUnknown(), c.expected_logging[2]);
    EXPECT_EQ(settings.GetLoggingRevoked(), c.expected_logging[3]);
    EXPECT_EQ(settings.GetLoggingGood(), c.expected_logging[4]);
    EXPECT_EQ(settings.GetLoggingFullBody(), c.expected_logging[5]);
    EXPECT_EQ(settings.GetEnableNotifySelfSigned(), c.self_signed_tail);
    EXPECT_EQ(settings.GetIRCerts()->Count(), c.self_signed_tail ? 1u : 0u);
    EXPECT_EQ(settings.GetSettingsVersion(), 3);
    // Loading never rewrites an older file, even though the object now reports version 3.
    EXPECT_EQ(ReadFileBytes(root_ / "cfg/old.cfg"), b.str());
}

// Version 1's logging numbers are discarded, so v1 reads {0,1,1,1,0,0} even though it stored
// {7,0,0,0,9,1}. Versions 2 and 3 read back as stored.
INSTANTIATE_TEST_SUITE_P(
    Versions, SettingsFileVersionTest,
    testing::Values(
        // Version 1 held Bools here; the upgrade puts the defaults in whatever was held.
        VersionCase{"v1", 1, {7, 0, 0, 0, 9, 1}, {0, 1, 1, 1, 0, 0}, false},
        VersionCase{"v2", 2, {3, 2, 0, 1, 3, 2}, {3, 2, 0, 1, 3, 2}, false},
        VersionCase{"v3", 3, {1, 0, 2, 3, 0, 1}, {1, 0, 2, 3, 0, 1}, true}),
    [](const testing::TestParamInfo<VersionCase>& p) { return std::string(p.param.name); });

struct RefusedCase {
    const char* name;
    std::string bytes;
    // Every case is kDamaged unless it names another outcome.
    settings::LoadOutcome outcome = settings::LoadOutcome::kDamaged;
};

// A prefix of the valid default file, so the test can cut it at a chosen byte.
std::string Cut(size_t length) {
    return NewObjectFile().substr(0, length);
}

class SettingsFileRefusedTest : public SettingsFileTest,
                                public testing::WithParamInterface<RefusedCase> {};

// A file that is not a whole settings file of a known version is refused: nothing in the object
// changes and the file stays where it is.
TEST_P(SettingsFileRefusedTest, LeavesObjectAndFileAsTheyWere) {
    std::u16string location = FileLocation("cfg/bad.cfg");
    WriteFileBytes(root_ / "cfg/bad.cfg", GetParam().bytes);
    settings::Settings settings;
    // Values away from the defaults make any partial load visible afterwards.
    settings.SetMaxCacheLife(1234);
    settings.SetLocation(u"HKCU\\Somewhere");
    const settings::LoadResult result = settings.LoadFromLocation(location);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.outcome, GetParam().outcome);
    // Both damaged and newer-version files count as unreadable, unlike a missing file.
    EXPECT_TRUE(result.Unreadable());
    EXPECT_EQ(settings.GetMaxCacheLife(), 1234u);
    EXPECT_TRUE(settings.GetEnableAgent());
    EXPECT_EQ(settings.GetLocation(), u"HKCU\\Somewhere");
    EXPECT_EQ(ReadFileBytes(root_ / "cfg/bad.cfg"), GetParam().bytes);
}

std::string WithVersion(uint32_t version) {
    std::string bytes = NewObjectFile();
    // Only byte 0 changes, so version 4 becomes 04 00 00 00; the version number is little-endian.
    bytes[0] = static_cast<char>(version);
    return bytes;
}

std::string HugeListCount() {
    Bytes b;
    b.U32(3);
    AppendBase(b, BaseFields{});
    std::string bytes = b.str();
    // The TrustedVAs count sits four numbers before the end of the base values.
    size_t at = bytes.size() - 16;
    // A count of 0x7FFFFFFF, far more entries than the bytes left.
    bytes.replace(at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    // The eight zero bytes supply the version-3 tail, so the count is the only thing wrong.
    return bytes + std::string(8, '\0');
}

std::string LongBlob() {
    Bytes b;
    b.U32(3);
    AppendBase(b, BaseFields{});
    // EnableNotifySelfSigned 0 and one IRCert whose blob claims 1000 bytes while only 5 follow.
    b.U32(0).U32(1).U32(1000).Raw("short");
    return b.str();
}

// Cut(19) ends inside the first string's byte count (bytes 16 to 19). size − 8 drops only the
// version-3 tail, and size − 1 leaves three bytes of the last number.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileRefusedTest,
    testing::Values(RefusedCase{"empty", ""}, RefusedCase{"version_0", WithVersion(0)},
                    RefusedCase{"version_4", WithVersion(4), settings::LoadOutcome::kNewerVersion},
                    RefusedCase{"cut_in_version", Cut(2)}, RefusedCase{"cut_in_a_string", Cut(19)},
                    RefusedCase{"cut_after_base_values", Cut(NewObjectFile().size() - 8)},
                    RefusedCase{"cut_in_last_number", Cut(NewObjectFile().size() - 1)},
                    RefusedCase{"trailing_byte", NewObjectFile() + "x"},
                    RefusedCase{"count_beyond_the_file", HugeListCount()},
                    RefusedCase{"blob_beyond_the_file", LongBlob()}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

TEST_F(SettingsFileTest, MissingFileIsNotLoaded) {
    settings::Settings settings;
    const settings::LoadResult result = settings.LoadFromLocation(FileLocation("cfg/none.cfg"));
    EXPECT_FALSE(result);
    // A missing file is "nothing stored", not damaged, and so is not unreadable.
    EXPECT_EQ(result.outcome, settings::LoadOutcome::kNothingStored);
    EXPECT_FALSE(result.Unreadable());
}

TEST_F(SettingsFileTest, AbsentNumbersReadAsTheirAbsentValues) {
    BaseFields fields;
    // An all-ones update version reads as −1, while an all-ones timeout falls back to 5000.
    fields.update_version = 0xFFFFFFFF;
    fields.socket_timeout = 0xFFFFFFFF;
    Bytes b;
    b.U32(2);
    AppendBase(b, fields);
    std::u16string location = FileLocation("cfg/absent.cfg");
    WriteFileBytes(root_ / "cfg/absent.cfg", b.str());
    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(location));
    EXPECT_EQ(settings.GetUpdateVersion(), -1);
    EXPECT_EQ(settings.GetSocketTimeout(), 5000);
}

// Texts end at their terminator or at the end of their bytes, whichever comes first; an odd
// last byte is ignored. What is read is written back terminated.
TEST_F(SettingsFileTest, IdentityFieldsWithoutTerminatorAreTerminated) {
    BaseFields fields;
    Bytes b;
    b.U32(2);
    AppendBase(b, fields);
    std::string bytes = b.str();
    Bytes tail;
    tail.U32(1);                                    // UseSigningCert
    // Texts read to the end of their bytes: "My", then "S" with the odd byte dropped, then "A"
    // ending at its embedded terminator.
    tail.U32(4).Raw(std::string("M\0y\0", 4));      // store without terminator
    tail.U32(3).Raw(std::string("S\0x", 3));        // odd count
    tail.U32(6).Raw(std::string("A\0\0\0B\0", 6));  // embedded terminator
    tail.U32(0);                                    // serial absent
    tail.U32(2).Raw(std::string("K\0", 2));         // public key
    tail.U32(0).U32(0).U32(0).U32(5000);
    // Replace the base's UseSigningCert 0 and empty lists with the tail.
    bytes = bytes.substr(0, bytes.size() - 20) + tail.str();
    std::u16string location = FileLocation("cfg/id.cfg");
    WriteFileBytes(root_ / "cfg/id.cfg", bytes);

    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(location));
    CertIdentity signer;
    ASSERT_TRUE(settings.GetSigningCert(&signer));
    EXPECT_EQ(signer.store_name, u"My");
    EXPECT_EQ(signer.display_name, u"S");
    EXPECT_EQ(signer.issuer, u"A");
    EXPECT_EQ(signer.serial, u"");
    EXPECT_EQ(signer.public_key, u"K");

    std::u16string rewritten = FileLocation("cfg/id2.cfg");
    ASSERT_TRUE(settings.SaveToLocation(rewritten));
    Bytes expected;
    // The absent serial stays a bare zero, while the unterminated texts are now written with
    // terminators.
    expected.U32(1).Str(u"My").Str(u"S").Str(u"A").U32(0).Str(u"K");
    EXPECT_NE(ReadFileBytes(root_ / "cfg/id2.cfg").find(expected.str()), std::string::npos);
}

TEST_F(SettingsFileTest, MappingWithoutRespondersAndRepeatedCrlUrlsAreDropped) {
    Bytes b;
    b.U32(2);
    AppendBase(b, BaseFields{});
    // Keeps everything up to and including UseSigningCert.
    std::string bytes = b.str().substr(0, b.str().size() - 16);  // up to TrustedVAs
    Bytes lists;
    lists.U32(0);  // TrustedVAs
    lists.U32(2);
    // This mapping has no responders and is dropped on load. The second mapping's repeated URL is
    // kept once.
    lists.U32(0).U32(0).Str(u"I1").Str(u"S1").Str(u"K1").U32(0);
    lists.U32(0).U32(0).Str(u"I2").Str(u"S2").Str(u"K2").U32(2).Str(u"http://x/").Str(u"http://x/");
    lists.U32(2);
    lists.Str(u"http://c/").U32(10).U32(1).Str(u"first");
    // Only the first entry for a repeated CRL URL survives, so period 10 and "first" are kept.
    lists.Str(u"http://c/").U32(20).U32(2).Str(u"second");
    lists.U32(5000);
    std::u16string location = FileLocation("cfg/lists.cfg");
    WriteFileBytes(root_ / "cfg/lists.cfg", bytes + lists.str());

    settings::Settings settings;
    ASSERT_TRUE(settings.LoadFromLocation(location));
    auto issuers = settings.GetMappedIssuers();
    ASSERT_EQ(issuers.size(), 1u);
    EXPECT_EQ(issuers[0].issuer, u"I2");
    EXPECT_EQ(settings.GetResponders(issuers[0]), std::vector<std::u16string>{u"http://x/"});
    auto entry = settings.FindCRLCacheEntry(u"http://c/");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Period, 10u);
    EXPECT_EQ(entry->CurrentFile, u"first");
}

// A failed save leaves the previous file in place.
TEST_F(SettingsFileTest, SaveIntoAMissingFolderFailsAndWritesNothing) {
    settings::Settings settings;
    // None of the folders on this path exist.
    std::u16string location = root_.path().u16string() + u"/no/such/folder/s.cfg";
    EXPECT_FALSE(settings.SaveToLocation(location));
    // Saving does not create missing folders.
    EXPECT_FALSE(std::filesystem::exists(root_ / "no"));
}

}  // namespace
}  // namespace settings_test
