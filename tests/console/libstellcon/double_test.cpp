// The test double as the console's window tests use it: loaded by name, answering from a
// fixture file, keeping each scope's settings as the real library keeps them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console/libstellcon/stellcon.h"
#include "platform/text.h"
#include "tests/console/double/stellcon_double.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// Callbacks are plain function pointers with no context, so they collect into this global list,
// which each enumeration clears first.
std::vector<std::u16string> texts;

// The length counts the terminating NUL, so one less is kept; the enumerations in these tests go
// on through every record after -1.
int32_t CollectRecord(const StellconCertRecord* record) {
    texts.emplace_back(record->displayName.text,
                       static_cast<size_t>(record->displayName.length) - 1);
    return -1;
}

// The URL's length counts its NUL too, so one less is kept.
int32_t CollectUrl(const StellconCertRecord*, const char16_t* url, int32_t length) {
    texts.emplace_back(url, static_cast<size_t>(length) - 1);
    return -1;
}

class DoubleTest : public testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load, so a broken library fails here; RTLD_LOCAL keeps
        // its symbols out of the global namespace.
        library_ = dlopen(STELLCON_DOUBLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        // The double reads these paths when it is called, as the unset fixture in the last test
        // shows by changing its answers.
        setenv("STELLCON_DOUBLE_LOG", log_.c_str(), 1);
        setenv("STELLCON_DOUBLE_FIXTURE", fixture_.c_str(), 1);
        setenv("STELLCON_DOUBLE_STATE", state_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("STELLCON_DOUBLE_LOG");
        unsetenv("STELLCON_DOUBLE_FIXTURE");
        unsetenv("STELLCON_DOUBLE_STATE");
    }
    template <class Function>
    Function* Bind(const char* name) {
        return reinterpret_cast<Function*>(dlsym(library_, name));
    }
    int32_t Call(const char* name) { return Bind<int32_t(void)>(name)(); }
    int32_t Call(const char* name, int32_t value) { return Bind<int32_t(int32_t)>(name)(value); }
    int32_t Call(const char* name, const char* text) {
        return Bind<int32_t(const char*)>(name)(text);
    }
    // Calling with null asks for the length including the NUL; a length of zero or less gives
    // "(none)", otherwise the second call fills the buffer and UpToNul trims it at the NUL.
    std::u16string Text(const char* name) {
        auto getter = Bind<int32_t(char16_t*)>(name);
        const int32_t length = getter(nullptr);
        if (length <= 0)
            return u"(none)";
        std::u16string buffer(static_cast<size_t>(length), u'\0');
        getter(buffer.data());
        return std::u16string(platform::UpToNul(buffer));
    }
    // The issuer fields match the fixture's "cert CA|Issuing CA|KEY2|ISS2|02", so the rank calls
    // act on that issuer's responders.
    int32_t Rank(const char* name, int32_t rank, const char* url) {
        return Bind<int32_t(const char*, const char*, const char*, const char*, const char*,
                            int32_t, const char*)>(name)("CA", "ISS2", "KEY2", "02", "Issuing CA",
                                                         rank, url);
    }
    std::vector<std::u16string> Responders() {
        texts.clear();
        Bind<int32_t(const char*, const char*, const char*, const char*, const char*,
                     StellconResponderCallback)>("EnumResponders")("CA", "ISS2", "KEY2", "02",
                                                                   "Issuing CA", CollectUrl);
        return texts;
    }
    std::vector<std::u16string> Records(const char* name) {
        texts.clear();
        Bind<int32_t(StellconCertCallback)>(name)(CollectRecord);
        return texts;
    }
    void WriteFixture(const std::string& text) {
        // WriteFileBytes writes the fixture; the timestamp bump below lets the double tell a
        // rewrite from an unchanged file.
        stwtest::WriteFileBytes(fixture_, text);
        // A new modification time even within the file system's time granularity.
        fs::last_write_time(fixture_, fs::last_write_time(fixture_) + std::chrono::seconds(1));
    }

    // root_ is declared first, so it exists when the three paths below are built from it.
    stwtest::TempRoot root_;
    fs::path log_ = root_ / "calls.log";
    fs::path fixture_ = root_ / "fixture.txt";
    fs::path state_ = root_ / "state.txt";
    void* library_ = nullptr;
};

// Note the unlisted getters: they answer 0 or no text, as the first test checks.
constexpr char kFixture[] =
    "# a window test's world\n"
    "value GetSystemEnabled 5\n"
    "value GetSocketTimeout 5000\n"
    "text GetProxyHost proxy.example\n"
    "text GetVBBrandedName Tallowmere Stellwick\n"
    "result SaveDefault 0\n"
    "tab Logging 0\n"
    "store My\n"
    "store Team Certs\n"
    "cert My|Alice Smith|KEY1|ISS1|01\n"
    "cert CA|Issuing CA|KEY2|ISS2|02\n"
    "trusted |VA One|KEY3|ISS3|03\n"
    "mapping http://a.example/ CA|Issuing CA|KEY2|ISS2|02\n"
    "mapping http://b.example/ CA|Issuing CA|KEY2|ISS2|02\n"
    "mapping http://c.example/ |Other CA|KEY4|ISS4|04\n"
    "crl 3600 http://crl.example/a.crl\n";

TEST_F(DoubleTest, AnswersFromTheFixtureAndNeverLogsAPassword) {
    WriteFixture(kFixture);
    // The stored 5 is read back as 1.
    EXPECT_EQ(Call("GetSystemEnabled"), 1);
    EXPECT_EQ(Call("SetSystemEnabled", 0), 1);
    EXPECT_EQ(Call("GetSystemEnabled"), 0);
    EXPECT_EQ(Call("GetSocketTimeout"), 5000);
    // A value the fixture does not list reads as 0.
    EXPECT_EQ(Call("GetMaxCacheLife"), 0);
    EXPECT_EQ(Text("GetProxyHost"), u"proxy.example");
    EXPECT_EQ(Text("GetVBBrandedName"), u"Tallowmere Stellwick");
    // An unlisted text gives length zero, which Text turns into "(none)".
    EXPECT_EQ(Text("GetVersionNumber"), u"(none)");
    EXPECT_EQ(Call("SaveDefault"), 0);
    // The fixture fails only SaveDefault, so loading and saving the current user both succeed.
    EXPECT_EQ(Call("LoadCurrentUser"), 1);
    EXPECT_EQ(Call("SaveCurrentUser"), 1);
    EXPECT_EQ(Call("IsAdmin"), 0);
    EXPECT_EQ(Call("IsTabEnabledA", "Logging"), 0);
    EXPECT_EQ(Call("IsTabEnabledA", "Trust"), 1);
    // Quotes and a control character come back unchanged.
    EXPECT_EQ(Call("SetDefaultResponderURLA", "say \"hi\"\x01"), 1);
    EXPECT_EQ(Text("GetDefaultResponderURL"), u"say \"hi\"\x01");
    EXPECT_EQ(Call("SetProxyPasswordA", "s3cret"), 1);
    EXPECT_EQ(Text("GetProxyPassword"), u"s3cret");

    // One record for each issuer: Issuing CA appears once although it has two mappings.
    EXPECT_EQ(Records("EnumIssuerMappings"),
              (std::vector<std::u16string>{u"Issuing CA", u"Other CA"}));
    EXPECT_EQ(Responders(),
              (std::vector<std::u16string>{u"http://a.example/", u"http://b.example/"}));
    // Ranks count from 1: moving a from 1 to 2 succeeds, moving it past 2 fails as it is last, and
    // removing rank 1 with a's URL fails as b is now there.
    EXPECT_EQ(Rank("IncreaseResponderRankA", 1, "http://a.example/"), 1);
    EXPECT_EQ(Rank("IncreaseResponderRankA", 2, "http://a.example/"), 0) << "already last";
    EXPECT_EQ(Rank("RemoveIssuerResponderA", 1, "http://a.example/"), 0) << "b is at rank 1";
    EXPECT_EQ(Responders(),
              (std::vector<std::u16string>{u"http://b.example/", u"http://a.example/"}));

    // Trusting Alice from the My store adds her after the fixture's trusted VA One.
    EXPECT_EQ(Bind<int32_t(const char*, const char*, const char*, const char*)>(
                  "TrustCertFromStoreExA")("My", "ISS1", "KEY1", "01"),
              1);
    EXPECT_EQ(Records("EnumTrustedCerts"),
              (std::vector<std::u16string>{u"VA One", u"Alice Smith"}));
    // Index 0 removes VA One, the first trusted record.
    EXPECT_EQ(Call("RemoveCertExA", 0), 1);
    EXPECT_EQ(Records("EnumTrustedCerts"), (std::vector<std::u16string>{u"Alice Smith"}));
    EXPECT_EQ(Records("EnumPKCertsInStore"), std::vector<std::u16string>{});

    // The password set above must appear nowhere in the call log.
    EXPECT_EQ(stwtest::ReadFileBytes(log_).find("s3cret"), std::string::npos);
}

// The loads and saves move settings between the scopes and the working copy as the real library
// does, and the state file shows what each scope stores.
TEST_F(DoubleTest, LoadsAndSavesMoveSettingsBetweenScopesAndTheWorkingCopy) {
    WriteFixture("value GetSocketTimeout 5000\nresult LoadSystemUser 0\n");
    // A change before any load goes to the working copy, and no scope is loaded for SaveDefault to
    // write.
    EXPECT_EQ(Call("SetSocketTimeout", 900), 1);
    EXPECT_EQ(Call("SaveDefault"), 0) << "nothing loaded";
    EXPECT_EQ(Call("LoadDefault"), 1);
    EXPECT_EQ(Call("GetSocketTimeout"), 5000);
    EXPECT_EQ(Call("SetSocketTimeout", 900), 1);
    EXPECT_EQ(Call("SaveCurrentUser"), 0) << "not the scope loaded";
    EXPECT_EQ(Call("SaveDefault"), 1);
    EXPECT_EQ(Call("LoadSystemUser"), 0);
    // The fixture fails LoadSystemUser, and that failed load leaves the working copy's 900.
    EXPECT_EQ(Call("GetSocketTimeout"), 900) << "a refused load keeps the working copy";
    EXPECT_EQ(Call("LoadCurrentUser"), 1);
    EXPECT_EQ(Call("GetSocketTimeout"), 5000);
    // The reset copies Default's stored 900 into CurrentUser, which the next load shows.
    EXPECT_EQ(Call("ResetCurrentUserToDefaults"), 1);
    EXPECT_EQ(Call("LoadCurrentUser"), 1);
    EXPECT_EQ(Call("GetSocketTimeout"), 900);

    // The state file records the scope loaded, the working copy and each scope's stored settings.
    const stellcon_double::State state =
        stellcon_double::ParseState(stwtest::ReadFileBytes(state_));
    EXPECT_EQ(state.held, "CurrentUser");
    EXPECT_EQ(state.working.Value("GetSocketTimeout"), 900);
    EXPECT_EQ(state.stored.at("Default").Value("GetSocketTimeout"), 900);
    EXPECT_EQ(state.stored.at("CurrentUser").Value("GetSocketTimeout"), 900);
    // SystemUser was never saved, so it keeps the fixture's 5000.
    EXPECT_EQ(state.stored.at("SystemUser").Value("GetSocketTimeout"), 5000);
}

// A rewritten fixture is a new world: earlier calls' changes are gone, a failing result keeps a
// call from changing anything.
TEST_F(DoubleTest, ARewrittenFixtureStartsAfresh) {
    WriteFixture(kFixture);
    EXPECT_EQ(Call("SetSocketTimeout", 900), 1);
    EXPECT_EQ(Call("GetSocketTimeout"), 900);
    // The rewrite drops the earlier 900 and makes RemoveCertExA fail.
    WriteFixture(std::string(kFixture) + "result RemoveCertExA 0\n");
    EXPECT_EQ(Call("GetSocketTimeout"), 5000);
    EXPECT_EQ(Call("RemoveCertExA", 0), 0);
    // The failed removal leaves VA One trusted.
    EXPECT_EQ(Records("EnumTrustedCerts"), std::vector<std::u16string>{u"VA One"});
    // With no fixture every value reads 0, yet RunManagementConsole below still answers 1.
    unsetenv("STELLCON_DOUBLE_FIXTURE");
    EXPECT_EQ(Call("GetSocketTimeout"), 0);
    EXPECT_EQ(Bind<int32_t(uintptr_t, const char*)>("RunManagementConsole")(0, "/DESKTOP"), 1);
}

}  // namespace
