// Loading a scope into every tab and applying every tab back: the exact calls, what the controls
// show, the checks before anything is written, and the scope a save goes to.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>

#include "console/tabs/general_tab.h"
#include "console/tabs/responders_tab.h"
#include "tests/console/console_window_fixture.h"

namespace console_test {
namespace {

// A scope with a value in every kind of control.
constexpr char kRichScope[] = R"(result IsAdmin 1
value GetSystemEnabled 1
value GetDefaultResponderEnabled 1
text GetDefaultResponderURL http://ocsp.example/
value GetAIAChecking 1
value GetUntrustedCertBehavior 2
value GetTreatUnknownAsError 1
value GetGoodResponseNotifications 1
value GetAlertSpeed 40
value GetAlertDuration 7
value GetRequestSigning 1
signing My|Signer One|04AB|3011|01
value GetLogDebugToFile 1
value GetLogErrorToEventLog 1
value GetIncludeBodyLogging 1
value GetEnableCache 1
value GetMaxCacheLife 600
value GetResponderSkew 30
value GetMaxLogSize 1024
value GetSocketTimeout 30000
value GetUsePackedCRL 1
value GetNonceEnabled 1
text GetUserHomeLogDir /home/tester/logs
value GetUseUserHomeForLogging 1
value GetCRLCachingEnabled 1
text GetUserHomeCRLDir /home/tester/crl
text GetCustomCRLDir /var/cache/crl
value GetUseProxy 1
text GetProxyHost proxy.example
value GetProxyPort 3128
text GetProxyName walter
trusted Root|Trusted VA|0A0B|3012|02
mapping http://ocsp.one/ CA|Issuing CA|04CD|3013|03
mapping http://ocsp.two/ CA|Issuing CA|04CD|3013|03
crl 7000 http://crl.example/ca.crl
)";

const std::vector<std::string> kProxyFrame{"GetUseProxy()",        "GetProxyHost(NULL)",
                                           "GetProxyHost(buffer)", "GetProxyPort()",
                                           "GetProxyName(NULL)",   "GetProxyName(buffer)"};

std::vector<std::string> RichLoad() {
    std::vector<std::string> calls = kProxyFrame;
    const std::vector<std::string> body{
        "GetSystemEnabled()",
        "GetDefaultResponderEnabled()",
        "GetDefaultResponderURL(NULL)",
        "GetDefaultResponderURL(buffer)",
        "GetDefaultResponderEnabled()",
        "GetAIAChecking()",
        "GetUntrustedCertBehavior()",
        "GetTreatUnknownAsError()",
        "GetTreatUnknownAsError()",
        "GetSelfSignedResponseNotifications()",
        "GetGoodResponseNotifications()",
        "GetRevokedResponseNofitications()",
        "GetUnknownResponseNotifications()",
        "GetErrorResponseNotifications()",
        "GetAlertSpeed()",
        "GetAlertDuration()",
        "GetRequestSigningCert(callback)",
        "GetRequestSigning()",
        "GetRequestSigning()",
        "GetLogDebugToFile()",
        "GetLogErrorToFile()",
        "GetLogUnknownToFile()",
        "GetLogRevokedToFile()",
        "GetLogGoodToFile()",
        "GetLogDebugToEventLog()",
        "GetLogErrorToEventLog()",
        "GetLogUnknownToEventLog()",
        "GetLogRevokedToEventLog()",
        "GetLogGoodToEventLog()",
        "GetIncludeBodyLogging()",
        "GetEnableCache()",
        "GetMaxCacheLife()",
        "GetResponderSkew()",
        "GetMaxLogSize()",
        "GetSocketTimeout()",
        "GetUsePackedCRL()",
        "GetNonceEnabled()",
        "GetUserHomeLogDir(NULL)",
        "GetUseUserHomeForLogging()",
        "GetUserHomeLogDir(buffer)",
        "GetCRLCachingEnabled()",
        "GetUserHomeCRLDir(NULL)",
        "GetUseUserHomeForCRLs()",
        "GetCustomCRLDir(NULL)",
        "GetCustomCRLDir(buffer)",
    };
    calls.insert(calls.end(), body.begin(), body.end());
    calls.insert(calls.end(), kProxyFrame.begin(), kProxyFrame.end());
    calls.insert(calls.end(), {"EnumTrustedCerts(callback)", "EnumIssuerMappings(callback)",
                               "EnumResponders(\"CA\", \"3013\", \"04CD\", \"03\", \"Issuing CA\", "
                               "callback)"});
    calls.insert(calls.end(), kProxyFrame.begin(), kProxyFrame.end());
    calls.insert(calls.end(), {"EnumCRLUpdates(callback)", "IsDefaultSettings()"});
    return calls;
}

TEST_F(ConsoleWindowTest, LoadingFillsEveryTabWithTheseCalls) {
    Fixture(kRichScope);
    ASSERT_TRUE(Start());
    const auto calls = Calls();
    const auto load = std::find(calls.begin(), calls.end(), "LoadCurrentUser()");
    ASSERT_NE(load, calls.end());
    const std::vector<std::string> loaded(
        load + 1, load + 1 + static_cast<std::ptrdiff_t>(RichLoad().size()));
    EXPECT_EQ(loaded, RichLoad());

    EXPECT_TRUE(Find<QRadioButton>("rbSystemEnabled")->isChecked());
    EXPECT_EQ(Find<QRadioButton>("rbSystemEnabled")->text(), "Client Enabled");
    EXPECT_EQ(Find<QRadioButton>("rbSystemDisabled")->text(), "Disable Client");
    EXPECT_EQ(Find<QLineEdit>("txtDefaultResponder")->text(), "http://ocsp.example/");
    EXPECT_TRUE(Find<QLineEdit>("txtDefaultResponder")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnResponderTest")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbAIAChecking")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("rbUntrustedVerify")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("rbTreatUnknownAsError")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("cbNotifyGood")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("cbNotifyRevoked")->isChecked());
    EXPECT_EQ(Find<QSlider>("slAlertSpeed")->value(), 40);
    EXPECT_EQ(Find<QSlider>("slAlertDuration")->value(), 7);
    EXPECT_TRUE(Find<QCheckBox>("cbSignRequests")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtSignCert")->text(), "Signer One");
    EXPECT_TRUE(Find<QCheckBox>("cbLogDebugFile")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("cbLogErrorsEventLog")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("cbLogErrorsFile")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("cbReqRespBodies")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>("txtMaxCache")->text(), "600");
    EXPECT_TRUE(Find<QLineEdit>("txtMaxCache")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>("txtMaxResponseSkew")->text(), "30");
    EXPECT_EQ(Find<QLineEdit>("txtMaxLogSize")->text(), "1024");
    EXPECT_EQ(Find<QLineEdit>("txtTimeout")->text(), "30000");
    EXPECT_TRUE(Find<QCheckBox>("cbNonce")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("cbNonce")->isEnabled());  // PackedCRL is on
    EXPECT_TRUE(Find<QRadioButton>("oLogHomeDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->text(), "/home/tester/logs");
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->toolTip(), "/home/tester/logs");
    EXPECT_TRUE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), "/var/cache/crl");
    EXPECT_TRUE(Find<QRadioButton>("rbDefaultCRLDir")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnSetCRLCacheDir")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbProxy")->isChecked());
    EXPECT_EQ(Find<QLabel>("lblProxyName")->text(), "proxy.example:3128");
    EXPECT_EQ(Find<QLabel>("lblProxyUser")->text(), "walter");
    auto* trusted = Find<QTreeWidget>("lbTrustedCerts");
    ASSERT_EQ(trusted->topLevelItemCount(), 1);
    EXPECT_EQ(trusted->topLevelItem(0)->text(0), "Trusted VA");
    EXPECT_EQ(trusted->headerItem()->text(0), "Trusted Certs");
    auto* issuers = Find<QTreeWidget>("lvIssuerMappings");
    ASSERT_EQ(issuers->topLevelItemCount(), 1);
    EXPECT_EQ(issuers->topLevelItem(0)->text(0), "Issuing CA");
    EXPECT_EQ(issuers->topLevelItem(0)->data(0, Qt::UserRole).toString(), "30130304CD");
    ASSERT_EQ(window().responders->mappings.size(), 1u);
    EXPECT_EQ(window().responders->mappings[0].NumResponders(), 2);
    EXPECT_EQ(window().responders->mappings[0].GetResponder(2), "http://ocsp.two/");
    auto* updates = Find<QTreeWidget>("lvCRLCache");
    ASSERT_EQ(updates->topLevelItemCount(), 1);
    EXPECT_EQ(updates->topLevelItem(0)->text(1), "every hour");
    EXPECT_TRUE(window().btnUseDefaults->isEnabled());
    EXPECT_FALSE(window().btnApply->isEnabled());
}

TEST_F(ConsoleWindowTest, ApplyWritesEveryTabThenSavesTheLoadedScope) {
    Fixture(kRichScope);
    ASSERT_TRUE(Start());
    ClickOn(console::kTabTrust, "rbUntrustedAccept");
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    Find<QLineEdit>("txtTimeout")->setText("45000");
    ASSERT_TRUE(window().btnApply->isEnabled());
    const size_t mark = Mark();
    Click("btnApply");
    const std::vector<std::string> expected{
        "SetSystemEnabled(-1)",
        "SetDefaultResponderURLA(\"http://ocsp.example/\")",
        "SetDefaultResponderEnabled(-1)",
        "SetAIAChecking(-1)",
        "SetUntrustedCertBehavior(1)",
        "SetTreatUnknownAsError(-1)",
        "SetSelfSignedResponseNotifications(0)",
        "SetGoodResponseNotifications(-1)",
        "SetRevokedResponseNotifications(0)",
        "SetUnknownResponseNotifications(0)",
        "SetErrorResponseNotifications(0)",
        "SetAlertSpeed(40)",
        "SetAlertDuration(7)",
        "SetRequestSigning(-1)",
        "GetRequestSigning()",
        "SetRequestSigningCertExA(\"My\", \"3011\", \"04AB\", \"01\", \"Signer One\")",
        "SetLogDebugToFile(-1)",
        "SetLogErrorToFile(0)",
        "SetLogUnknownToFile(0)",
        "SetLogRevokedToFile(0)",
        "SetLogGoodToFile(0)",
        "SetLogDebugToEventLog(0)",
        "SetLogErrorToEventLog(-1)",
        "SetLogUnknownToEventLog(0)",
        "SetLogRevokedToEventLog(0)",
        "SetLogGoodToEventLog(0)",
        "SetIncludeBodyLogging(-1)",
        "SetMaxCacheLife(600)",
        "SetResponderSkew(30)",
        "SetMaxLogSize(1024)",
        "SetSocketTimeout(45000)",
        "SetNonceEnabled(-1)",
        "SetUsePackedCRL(-1)",
        "SetUseProxy(-1)",
        "SetUseUserHomeForLogging(-1)",
        "SetLogDirectoryA(NULL)",
        "SetEnableCache(-1)",
        "SetCRLCachingEnabled(-1)",
        "SetUseUserHomeForCRLs(0)",
        "SetCustomCRLDir(\"/var/cache/crl\")",
        "SaveCurrentUser()",
    };
    EXPECT_EQ(CallsSince(mark), expected);
    EXPECT_FALSE(window().btnApply->isEnabled());
    EXPECT_TRUE(window().btnUseDefaults->isEnabled());
}

struct SaveCase {
    const char* name;
    const char* account;
    int entry;
    std::vector<std::string> loads;
    const char* save;
};

void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveByScope : public ConsoleWindowTest, public testing::WithParamInterface<SaveCase> {};

// The entries carry their scope: an account named like another scope still edits its own.
TEST_P(SaveByScope, ApplyStoresInTheScopeThatWasLoaded) {
    const SaveCase& c = GetParam();
    Fixture(kPlainScope);
    ASSERT_TRUE(Start("", c.account));
    EXPECT_EQ(window().cmbUser->itemText(0).toStdString(), c.account);
    window().cmbUser->setCurrentIndex(c.entry);
    std::vector<std::string> loads;
    for (const std::string& call : Calls()) {
        if (call.rfind("Load", 0) == 0)
            loads.push_back(call);
    }
    EXPECT_EQ(loads, c.loads);
    ClickOn(console::kTabLogging, "cbLogGoodFile");
    const size_t mark = Mark();
    Click("btnApply");
    const auto applied = CallsSince(mark);
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), c.save);
    EXPECT_NE(std::find(applied.begin(), applied.end(), "SetLogGoodToFile(-1)"), applied.end());
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, SaveByScope,
    testing::Values(
        SaveCase{"CurrentUser", kAccount, 0, {"LoadCurrentUser()"}, "SaveCurrentUser()"},
        SaveCase{"Default", kAccount, 1, {"LoadCurrentUser()", "LoadDefault()"}, "SaveDefault()"},
        SaveCase{"SystemUser",
                 kAccount,
                 2,
                 {"LoadCurrentUser()", "LoadSystemUser()"},
                 "SaveSystemUser()"},
        SaveCase{"UserNamedDefault", "Default", 0, {"LoadCurrentUser()"}, "SaveCurrentUser()"},
        SaveCase{
            "UserNamedSystemUser", "System User", 0, {"LoadCurrentUser()"}, "SaveCurrentUser()"},
        SaveCase{"TheDefaultsBesideAUserNamedDefault",
                 "Default",
                 1,
                 {"LoadCurrentUser()", "LoadDefault()"},
                 "SaveDefault()"}),
    [](const testing::TestParamInfo<SaveCase>& param_info) { return param_info.param.name; });

TEST_F(ConsoleWindowTest, AnEnabledFallbackResponderWithABlankUrlIsRefusedBeforeAnyWrite) {
    Fixture(std::string(kPlainScope) + "text GetDefaultResponderURL    \n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes;
    ClickOn(console::kTabResponders, "cbDefaultResponder");
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    const size_t mark = Mark();
    Click("btnApply");
    EXPECT_TRUE(CallsSince(mark).empty());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Stellwick Warning");
    EXPECT_EQ(boxes.boxes()[0].text,
              "If a Fallback Responder is enabled, the Fallback Responder URL must not be empty. "
              "\r\nPlease fix this problem before applying changes.");
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabResponders);
    EXPECT_TRUE(window().btnApply->isEnabled());
}

}  // namespace
}  // namespace console_test
