/*
 * Drives CRLCache passes against a CRL served by a local HTTP server, a proxy and a directory
 * server. TestTarget stands in for the context that holds loaded CRLs and the issuer certificates.
 * Each pass is given an explicit calendar and steady time, so due checks, restarts and calendar
 * jumps can be set exactly. The fixture publishes CRL files with chosen modification times. The
 * tests then read back crlindex.dat, the .crl files in the CRL folder and the captured log to see
 * what a pass did.
 */
#include "engine/crl/crl_cache.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <vector>

#include "engine/crl/crl_index_file.h"
#include "messages/class_log.h"
#include "platform/text.h"
#include "tests/engine/crl/crl_peers.h"
#include "tests/engine/crl/crl_test_util.h"
#include "tests/service/log_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using engine::CRLCache;
using engine::CRLIndex;
using engine::CRLIndexEntry;
using engine::CRLIndexMap;
using engine::CRLLoadResult;

constexpr uint32_t kCrlClass = static_cast<uint32_t>(stelltext::MessageClass::Crl);
constexpr uint32_t kLogFileAndEventLog = 3;  // the CRL class's switch
// The calendar time of the first pass; kPublished, earlier, is the modification time the server
// reports for the first CRL.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kPublished = 1'700'000'000;

// Seconds after kNow, on the calendar and on the steady clock alike.
engine::CRLClock At(int64_t seconds) {
    // The steady part starts at zero at kNow, so At(3601) is {kNow + 3601, 3601}.
    return {kNow + seconds, seconds};
}

// The context a cache pass works on: its policy, its log folder, the CRLs held and the issuer
// certificates that the system stores would hold.
class TestTarget : public engine::CRLCacheTarget {
  public:
    engine::CRLCachePolicy policy;
    std::u16string log_folder;
    std::map<std::string, std::shared_ptr<CRLIndex>> loaded;
    std::vector<fs::path> issuers;

    // Returns a copy of the current policy, so changes a test makes between passes are what the
    // next pass sees.
    std::optional<engine::CRLCachePolicy> CachePolicy() override { return policy; }
    // The arguments become inserts for the CRL class's message and are written with the
    // log-file-and-event-log switch.
    void Log(uint32_t id, const std::vector<std::u16string>& arguments) override {
        const std::vector<stelltext::MessageArg> inserts(arguments.begin(), arguments.end());
        stelltext::LogMessageText(kCrlClass, id, log_folder, 0, kLogFileAndEventLog, inserts);
    }
    bool HasLoadedCRL(const std::string& issuer_text) override {
        return loaded.count(issuer_text) != 0;
    }
    void UnloadCRL(const std::string& issuer_text) override { loaded.erase(issuer_text); }
    // A CRL for an issuer text already loaded is refused; otherwise loading is a replacement.
    CRLLoadResult LoadCRL(std::shared_ptr<CRLIndex> crl) override {
        if (crl && HasLoadedCRL(crl->IssuerText()))
            return CRLLoadResult::kNotLoaded;
        return ReplaceCRL(std::move(crl));
    }
    // The first issuer whose subject equals the CRL's issuer name decides. A bad signature gives
    // kNotLoaded, as for the impostor's CRL, while a good one stores the CRL under its issuer
    // text. No matching subject gives kIssuerNotFound.
    CRLLoadResult ReplaceCRL(std::shared_ptr<CRLIndex> crl) override {
        if (!crl)
            return CRLLoadResult::kNotLoaded;
        for (const fs::path& pem : issuers) {
            stwtest::X509Ptr issuer = stwtest::LoadCert(pem);
            if (X509_NAME_cmp(X509_get_subject_name(issuer.get()), crl->Issuer()) != 0)
                continue;
            if (!crl->VerifySignature(issuer.get()))
                return CRLLoadResult::kNotLoaded;
            loaded[crl->IssuerText()] = crl;
            return CRLLoadResult::kLoaded;
        }
        return CRLLoadResult::kIssuerNotFound;
    }
    // The single loaded CRL, or null when none or several are loaded.
    std::shared_ptr<CRLIndex> Only() const {
        return loaded.size() == 1 ? loaded.begin()->second : nullptr;
    }
};

// Bytes of "crlindex.dat" as the format lays them out, built independently of the writer.
class IndexBytes {
  public:
    // Little-endian, low byte first: 1 becomes 01 00 00 00.
    IndexBytes& U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(static_cast<char>(v >> shift));
        return *this;
    }
    // A byte length counting the terminator, then UTF-16LE units; "ab" gives length 6 and a, 0, b,
    // 0, 0, 0. Only ASCII maps to one unit per char.
    IndexBytes& Text(const std::string& ascii) {
        U32(static_cast<uint32_t>((ascii.size() + 1) * 2));
        for (char c : ascii)
            bytes_ += std::string{c, '\0'};
        bytes_ += std::string(2, '\0');
        return *this;
    }
    // The length is the byte count as given, so the caller includes the terminating zero.
    IndexBytes& Blob(const std::string& text_with_zero) {
        U32(static_cast<uint32_t>(text_with_zero.size()));
        bytes_ += text_with_zero;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class CrlCacheTest : public testing::Test {
  protected:
    // Serial 0ABC is revoked in the first CRL, which is published with modification time
    // kPublished before the server starts serving www_.
    void SetUp() override {
        ca_ = std::make_unique<stwtest::TestCa>(
            stwtest::TestCa::CreateRoot(root_ / "ca", "/CN=Cache Test CA"));
        ca_->RecordRevoked("0ABC");
        first_ = ca_->GenerateCrl("first");
        fs::create_directories(www_);
        Publish(first_, kPublished);
        ASSERT_TRUE(server_.Start(www_));
        url_ = platform::Utf8ToUtf16(server_.Url("ca.crl"));

        Configure(target_);
    }

    // Also used for fresh targets after a restart, so they share the CA, the CRL folder and the
    // one location checked every 3600 s.
    void Configure(TestTarget& target) {
        target.issuers = {ca_->self().cert};
        target.policy.folder = platform::Utf8ToUtf16(crls_.string());
        target.log_folder = platform::Utf8ToUtf16((root_ / "logs").string());
        target.policy.caching = true;
        target.policy.periods[url_] = 3600;
    }

    // touch -d @seconds sets the file's modification time, which the server reports as
    // Last-Modified.
    void Publish(const fs::path& file, int64_t when, const std::string& name = "ca.crl") {
        fs::copy_file(file, www_ / name, fs::copy_options::overwrite_existing);
        ASSERT_EQ(
            stwtest::RunCommand({"touch", "-d", "@" + std::to_string(when), (www_ / name).string()})
                .exit_code,
            0);
    }
    CRLIndexMap Index() const {
        CRLIndexMap index;
        EXPECT_TRUE(engine::ReadCRLIndex(crls_ / "crlindex.dat", &index));
        return index;
    }
    // Only .crl files directly in the CRL folder count; crlindex.dat does not.
    std::vector<fs::path> CrlFiles() const {
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(crls_))
            if (item.path().extension() == ".crl")
                files.push_back(item.path());
        return files;
    }
    // True only when exactly one CRL is loaded and it lists a certificate with this serial.
    bool Revoked(const std::string& serial) const {
        auto crl = target_.Only();
        return crl && crl->Contains(stwtest::CertWithSerial(serial).get(), std::time(nullptr)) ==
                          engine::CRLLookup::kListed;
    }

    // Members are built in this order: root_ comes first because www_ and crls_ are computed from
    // it, and it is destroyed last.
    stwtest::TempRoot root_;
    stwtest::LogCapture log_;
    std::unique_ptr<stwtest::TestCa> ca_;
    fs::path first_;
    fs::path www_ = root_ / "www";
    fs::path crls_ = root_ / "crls";
    stwtest::CrlHttpServer server_;
    std::u16string url_;
    TestTarget target_;
    CRLCache cache_;
};

TEST_F(CrlCacheTest, FirstPassDownloadsLoadsAndWritesTheIndexByteForByte) {
    cache_.UpdateCRLs(target_, At(0));
    ASSERT_TRUE(target_.Only());
    EXPECT_TRUE(Revoked("0ABC"));
    EXPECT_FALSE(Revoked("0ABD"));
    // The downloaded file is named after the calendar seconds of the pass that fetched it.
    const fs::path file = crls_ / (std::to_string(kNow) + ".crl");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(
        log_.Contains(kCrlClass, "Checking for new CRL at location [" + server_.Url("ca.crl")));
    EXPECT_TRUE(
        log_.Contains(kCrlClass, "Successfully loaded CRL for issuer [2.5.4.3=Cache Test CA]"));

    // Last-Modified 1,700,000,000 s after 1970 as 100 ns ticks after 1601.
    const uint64_t stamp = (uint64_t(kPublished) + 11644473600ull) * 10'000'000ull;
    // One entry: the count, the URL and the file path as length-prefixed UTF-16, the check time as
    // 32 bits, the issuer text with its zero, then the time stamp's low and high halves.
    const std::string expected = IndexBytes()
                                     .U32(1)
                                     .Text(server_.Url("ca.crl"))
                                     .Text(file.string())
                                     .U32(static_cast<uint32_t>(kNow))
                                     .Blob(std::string("2.5.4.3=Cache Test CA") + '\0')
                                     .U32(static_cast<uint32_t>(stamp))
                                     .U32(static_cast<uint32_t>(stamp >> 32))
                                     .bytes();
    EXPECT_EQ(stwtest::ReadFileBytes(crls_ / "crlindex.dat"), expected);

    // A restart: a new process state loads the CRL from the index without asking the server.
    server_.process().Kill();
    // With the server gone, a load here can only come from the index; 60 s is inside the 3600 s
    // period.
    TestTarget restarted;
    Configure(restarted);
    CRLCache fresh;
    log_.Clear();
    fresh.UpdateCRLs(restarted, At(60));
    ASSERT_TRUE(restarted.Only());
    EXPECT_EQ(restarted.Only()->Count(), 1u);
    EXPECT_TRUE(
        log_.Contains(kCrlClass, "Loading CRL for issuer [2.5.4.3=Cache Test CA] from file"));
    EXPECT_FALSE(log_.Contains(kCrlClass, "Checking for new CRL")) << "not due yet";
}

TEST_F(CrlCacheTest, PeriodDecidesWhenALocationIsCheckedAgain) {
    cache_.UpdateCRLs(target_, At(0));
    const auto before = Index();
    log_.Clear();
    cache_.UpdateCRLs(target_, At(3000));
    EXPECT_EQ(Index(), before) << "checked 3000 s ago with a period of 3600 s";
    EXPECT_FALSE(log_.Contains(kCrlClass, "Checking for new CRL"));

    // Due again, but the server's copy is the same: skipped, the check is recorded.
    cache_.UpdateCRLs(target_, At(3601));
    EXPECT_TRUE(log_.Contains(kCrlClass, "This version is not newer than the file"));
    const auto after = Index();
    // 3601 s is past the 3600 s period, but the Last-Modified is unchanged, so only the check time
    // moves and no second file appears.
    EXPECT_EQ(after.at(url_).last_update, kNow + 3601);
    EXPECT_EQ(after.at(url_).file_name, before.at(url_).file_name);
    EXPECT_EQ(CrlFiles().size(), 1u);
}

// Checks by this process are timed on the steady clock: the calendar set back a day neither
// stops the updates nor, set forward, brings one early.
TEST_F(CrlCacheTest, ThePeriodHoldsWhicheverWayTheCalendarMoves) {
    constexpr int64_t kDay = 86400;
    cache_.UpdateCRLs(target_, At(0));
    log_.Clear();
    // Steady 10 s after the first check, calendar a day back: not due, since within this process
    // only the steady clock counts.
    cache_.UpdateCRLs(target_, {kNow - kDay, 10});
    EXPECT_FALSE(log_.Contains(kCrlClass, "Checking for new CRL")) << "checked 10 s ago";
    // Steady 3601 passes the period; the calendar, still a day back, is what the index records.
    cache_.UpdateCRLs(target_, {kNow - kDay + 3591, 3601});
    EXPECT_TRUE(log_.Contains(kCrlClass, "Checking for new CRL")) << "a period passed";
    EXPECT_EQ(Index().at(url_).last_update, kNow - kDay + 3591) << "recorded on today's calendar";

    log_.Clear();
    // Steady 3700 is 99 s after the check at 3601; 7202 is 3601 s after it and due.
    cache_.UpdateCRLs(target_, {kNow + kDay, 3700});
    EXPECT_FALSE(log_.Contains(kCrlClass, "Checking for new CRL")) << "checked 99 s ago";
    cache_.UpdateCRLs(target_, {kNow + kDay + 3502, 7202});
    EXPECT_TRUE(log_.Contains(kCrlClass, "Checking for new CRL"));
}

// After a restart only the calendar tells: a check it places in the future is due at once, and
// recorded anew.
TEST_F(CrlCacheTest, ACheckStoredInTheFutureIsDueAndCorrected) {
    constexpr int64_t kDay = 86400;
    cache_.UpdateCRLs(target_, At(0));
    ASSERT_EQ(Index().at(url_).last_update, kNow);

    CRLCache restarted;
    TestTarget context;
    Configure(context);
    log_.Clear();
    // The new cache has no steady times, and the stored kNow lies after this calendar, so the
    // location is due and kNow - kDay replaces it.
    restarted.UpdateCRLs(context, {kNow - kDay, 0});
    EXPECT_TRUE(log_.Contains(kCrlClass, "Checking for new CRL"));
    EXPECT_EQ(Index().at(url_).last_update, kNow - kDay);
    restarted.UpdateCRLs(context, {kNow - kDay + 1, 1});
    EXPECT_TRUE(context.Only()) << "the cached CRL is loaded once the location is not due";
}

// A check that cannot be written to the index still counts: the location is not checked again
// before its period, and no CRL file is left behind.
TEST_F(CrlCacheTest, ACheckThatCannotBeRecordedIsNotMadeAgainAtOnce) {
    cache_.UpdateCRLs(target_, At(0));
    fs::remove(crls_ / "crlindex.dat");
    // A directory in the index file's place makes writing it fail.
    fs::create_directories(crls_ / "crlindex.dat" / "in-the-way");
    ca_->RecordRevoked("0ABD");
    Publish(ca_->GenerateCrl("second"), kPublished + 100);

    // 4000 s is past the period, so the second CRL, revoking 0ABD as well, is fetched and loaded
    // though the check cannot be written.
    cache_.UpdateCRLs(target_, At(4000));
    EXPECT_TRUE(Revoked("0ABD"));
    EXPECT_TRUE(log_.Contains(kCrlClass, "Unable to record the CRL update in [" +
                                             (crls_ / "crlindex.dat").string() + "]"));
    log_.Clear();
    // One second later nothing is fetched: the check this process made still counts on the steady
    // clock.
    cache_.UpdateCRLs(target_, At(4001));
    EXPECT_FALSE(log_.Contains(kCrlClass, "Checking for new CRL"));
    EXPECT_TRUE(Revoked("0ABD"));
    EXPECT_EQ(CrlFiles().size(), 1u);

    // Once the file can be written again, the next check is recorded.
    fs::remove_all(crls_ / "crlindex.dat");
    // 7602 is 3602 s after the check at 4000, so the location is due and the check is written.
    cache_.UpdateCRLs(target_, At(7602));
    EXPECT_EQ(Index().at(url_).last_update, kNow + 7602);
}

TEST_F(CrlCacheTest, NewerCrlReplacesTheOldOneAndItsFile) {
    cache_.UpdateCRLs(target_, At(0));
    const auto old_file = Index().at(url_).file_name;
    ca_->RecordRevoked("0ABD");
    // A Last-Modified 100 s later makes the server's copy newer than the cached file.
    Publish(ca_->GenerateCrl("second"), kPublished + 100);
    cache_.UpdateCRLs(target_, At(4000));
    EXPECT_TRUE(Revoked("0ABD"));
    EXPECT_FALSE(fs::exists(platform::Utf16ToUtf8(old_file)));
    EXPECT_EQ(CrlFiles().size(), 1u);
    EXPECT_EQ(Index().at(url_).time_stamp.low, engine::FileTimeFromUnix(kPublished + 100).low);
}

// Downloads that cannot be used: the loaded CRL and its file stay, the download's file goes.
TEST_F(CrlCacheTest, UnusableDownloadsKeepTheGoodCrl) {
    cache_.UpdateCRLs(target_, At(0));
    const auto good = Index().at(url_);
    ASSERT_TRUE(target_.Only());

    std::ofstream(root_ / "page.html") << "<html>not a CRL</html>";
    Publish(root_ / "page.html", kPublished + 100);
    // The page is newer but not a CRL: the check time moves, while the file name and the loaded
    // CRL stay.
    cache_.UpdateCRLs(target_, At(4000));
    EXPECT_TRUE(log_.Contains(kCrlClass, "The downloaded file does not appear to be a valid CRL."));
    EXPECT_TRUE(Revoked("0ABC"));
    EXPECT_EQ(Index().at(url_).file_name, good.file_name);
    EXPECT_EQ(Index().at(url_).last_update, kNow + 4000);
    EXPECT_EQ(CrlFiles(), std::vector<fs::path>{platform::Utf16ToUtf8(good.file_name)});

    // Same name, other key: the signature does not verify.
    auto impostor = stwtest::TestCa::CreateRoot(root_ / "impostor", "/CN=Cache Test CA");
    Publish(impostor.GenerateCrl("forged"), kPublished + 200);
    // 8000 s is 4000 s after the last check. The impostor's CRL has the right issuer name, so
    // ReplaceCRL finds the issuer and rejects the signature.
    cache_.UpdateCRLs(target_, At(8000));
    EXPECT_TRUE(log_.Contains(kCrlClass, "Failed to load CRL for issuer [2.5.4.3=Cache Test CA]"));
    EXPECT_TRUE(log_.Contains(kCrlClass, "An unknown error occurred attempting to update the CRL"));
    EXPECT_TRUE(Revoked("0ABC"));
    EXPECT_EQ(CrlFiles(), std::vector<fs::path>{platform::Utf16ToUtf8(good.file_name)});

    // The server is gone: the pass ends normally, the next one still works.
    server_.process().Kill();
    // The fetch fails with nothing listening, and the CRL loaded before stays.
    cache_.UpdateCRLs(target_, At(12000));
    EXPECT_TRUE(Revoked("0ABC"));
}

TEST_F(CrlCacheTest, CrlOfAnUnknownIssuerIsKeptOnDiskButNotLoaded) {
    // With no issuer certificates ReplaceCRL returns kIssuerNotFound.
    target_.issuers.clear();
    cache_.UpdateCRLs(target_, At(0));
    EXPECT_TRUE(target_.loaded.empty());
    EXPECT_TRUE(log_.Contains(kCrlClass, "The issuer for this CRL could not be found."));
    const auto entry = Index().at(url_);
    EXPECT_TRUE(fs::exists(platform::Utf16ToUtf8(entry.file_name)));
    EXPECT_TRUE(cache_.IsFailedFile(entry.file_name));

    // Not tried again while the process runs, even once the issuer is there.
    target_.issuers = {ca_->self().cert};
    // The file is marked failed, so this pass leaves it alone although the issuer is back.
    cache_.UpdateCRLs(target_, At(60));
    EXPECT_TRUE(target_.loaded.empty());
    // After a restart it loads.
    CRLCache fresh;
    // A new cache has no failed files; 120 s is within the period, so the CRL is loaded from its
    // file.
    fresh.UpdateCRLs(target_, At(120));
    EXPECT_TRUE(target_.Only());
}

TEST_F(CrlCacheTest, RemovedLocationIsUnloadedAndItsEntryKept) {
    cache_.UpdateCRLs(target_, At(0));
    ASSERT_TRUE(target_.Only());
    // Without a period the URL is no longer a location: its CRL is unloaded and its index entry
    // kept.
    target_.policy.periods.erase(url_);
    cache_.UpdateCRLs(target_, At(10));
    EXPECT_TRUE(target_.loaded.empty());
    EXPECT_TRUE(log_.Contains(kCrlClass, "Unloaded CRL for issuer [2.5.4.3=Cache Test CA]."));
    EXPECT_EQ(Index().count(url_), 1u);

    // Caching switched off unloads every CRL of the index too.
    target_.policy.periods[url_] = 3600;
    // With the period restored, the kept entry is loaded again.
    cache_.UpdateCRLs(target_, At(20));
    ASSERT_TRUE(target_.Only());
    target_.policy.caching = false;
    cache_.UpdateCRLs(target_, At(30));
    EXPECT_TRUE(target_.loaded.empty());
}

TEST_F(CrlCacheTest, LocationsWithoutAFetcherAreNeverFetched) {
    target_.policy.periods.erase(url_);
    const std::string local = "file://" + (www_ / "ca.crl").string();
    target_.policy.periods[platform::Utf8ToUtf16(local)] = 1;
    target_.policy.periods[u"ftp://127.0.0.1/ca.crl"] = 1;
    cache_.UpdateCRLs(target_, At(0));
    EXPECT_TRUE(target_.loaded.empty());
    EXPECT_TRUE(Index().empty());
    EXPECT_FALSE(log_.Contains(kCrlClass, "Checking for new CRL"));
}

TEST_F(CrlCacheTest, HttpThroughProxyWithBasicCredentials) {
    stwtest::BasicAuthProxy proxy;
    ASSERT_TRUE(proxy.Start(root_ / "proxy", "crluser", "s3cret"));
    target_.policy.fetch.use_proxy = true;
    target_.policy.fetch.proxy_host = u"127.0.0.1";
    target_.policy.fetch.proxy_port = static_cast<uint16_t>(proxy.port());
    target_.policy.fetch.proxy_name = u"crluser";
    target_.policy.fetch.proxy_password = u"wrong";
    cache_.UpdateCRLs(target_, At(0));
    EXPECT_TRUE(target_.loaded.empty()) << "the proxy refuses other credentials";

    target_.policy.fetch.proxy_password = u"s3cret";
    // 4000 s is past the period whether or not the refused fetch counted as a check.
    cache_.UpdateCRLs(target_, At(4000));
    EXPECT_TRUE(Revoked("0ABC"));
}

TEST_F(CrlCacheTest, LdapLocationHonoursModifyTimestamp) {
    stwtest::CrlDirectory directory;
    ASSERT_TRUE(directory.Start(root_ / "ldap", first_, "20231114221320Z"));
    target_.policy.periods.erase(url_);
    const std::u16string ldap_url = platform::Utf8ToUtf16(directory.Url());
    target_.policy.periods[ldap_url] = 60;
    cache_.UpdateCRLs(target_, At(0));
    EXPECT_TRUE(Revoked("0ABC"));
    // 2023-11-14 22:13:20 UTC is 1,700,000,000 s after 1970.
    EXPECT_EQ(Index().at(ldap_url).time_stamp.low, engine::FileTimeFromUnix(kPublished).low);

    log_.Clear();
    // 61 s passes the 60 s period; the stamp is unchanged, so the copy is skipped and no file is
    // added.
    cache_.UpdateCRLs(target_, At(61));
    EXPECT_TRUE(log_.Contains(kCrlClass, "This version is not newer than the file"));
    EXPECT_EQ(CrlFiles().size(), 1u);
}

TEST(CrlIndexFile, TruncatedFileKeepsTheWholeEntriesAndMissingFileIsEmpty) {
    stwtest::TempRoot root;
    CRLIndexMap index;
    // A file that is not there reads as success with an empty map.
    EXPECT_TRUE(engine::ReadCRLIndex(root / "none.dat", &index));
    EXPECT_TRUE(index.empty());

    CRLIndexMap written;
    written[u"http://a/1.crl"] = CRLIndexEntry{u"/x/1.crl", 5, "CN=A", {1, 2}};
    // The second entry has empty strings and a zero stamp, so the round trip covers empty fields.
    written[u"http://b/2.crl"] = CRLIndexEntry{u"", 6, "", {0, 0}};
    ASSERT_TRUE(engine::WriteCRLIndex(root / "i.dat", written));
    ASSERT_TRUE(engine::ReadCRLIndex(root / "i.dat", &index));
    EXPECT_EQ(index, written);

    const std::string bytes = stwtest::ReadFileBytes(root / "i.dat");
    // Cutting the last 3 bytes breaks the last entry. Reading still succeeds and keeps only the
    // whole entry, the one with the smaller key.
    std::ofstream(root / "cut.dat", std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    ASSERT_TRUE(engine::ReadCRLIndex(root / "cut.dat", &index));
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.begin()->second, written.begin()->second);
}

}  // namespace
