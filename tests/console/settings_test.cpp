// Loading a scope into every tab and applying every tab back: what the controls show, what the
// scope stores, the checks before anything is written, and the scope a save goes to.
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

TEST_F(ConsoleWindowTest, LoadingFillsEveryTab) {
    Fixture(kRichScope);
    ASSERT_TRUE(Start());
    // With IsAdmin set and an empty command line, CurrentUser, the scope of the first entry, is
    // the one the library holds after the start.
    EXPECT_EQ(Library().held, "CurrentUser");
    EXPECT_TRUE(Find<QRadioButton>("rbSystemEnabled")->isChecked());
    EXPECT_EQ(Find<QRadioButton>("rbSystemEnabled")->text(), "Client Enabled");
    EXPECT_EQ(Find<QRadioButton>("rbSystemDisabled")->text(), "Disable Client");
    EXPECT_EQ(Find<QLineEdit>("txtDefaultResponder")->text(), "http://ocsp.example/");
    EXPECT_TRUE(Find<QLineEdit>("txtDefaultResponder")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnResponderTest")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbAIAChecking")->isChecked());
    // GetUntrustedCertBehavior 2 selects the verify button. The apply test below expects the
    // accept button to store 1.
    EXPECT_TRUE(Find<QRadioButton>("rbUntrustedVerify")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("rbTreatUnknownAsError")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("cbNotifyGood")->isChecked());
    // The scope has no line for revoked notifications, so that box keeps its unticked state.
    // cbLogErrorsFile below is the same.
    EXPECT_FALSE(Find<QCheckBox>("cbNotifyRevoked")->isChecked());
    EXPECT_EQ(Find<QSlider>("slAlertSpeed")->value(), 40);
    EXPECT_EQ(Find<QSlider>("slAlertDuration")->value(), 7);
    EXPECT_TRUE(Find<QCheckBox>("cbSignRequests")->isChecked());
    // The box shows the second field of the signing line, the certificate's display name.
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
    // GetUseUserHomeForLogging 1 selects the home-directory button, and the home log directory
    // fills both the text and the tool tip.
    EXPECT_TRUE(Find<QRadioButton>("oLogHomeDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->text(), "/home/tester/logs");
    EXPECT_EQ(Find<QLineEdit>("txtLogDirectory")->toolTip(), "/home/tester/logs");
    // GetUseUserHomeForCRLs is absent, so the custom button is chosen and its directory is shown,
    // not GetUserHomeCRLDir.
    EXPECT_TRUE(Find<QRadioButton>("rbCustomCRLDir")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("txtCRLCacheDir")->text(), "/var/cache/crl");
    EXPECT_TRUE(Find<QRadioButton>("rbDefaultCRLDir")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnSetCRLCacheDir")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbProxy")->isChecked());
    // Host and port are joined as host:port, so proxy.example and 3128 give proxy.example:3128.
    EXPECT_EQ(Find<QLabel>("lblProxyName")->text(), "proxy.example:3128");
    EXPECT_EQ(Find<QLabel>("lblProxyUser")->text(), "walter");
    auto* trusted = Find<QTreeWidget>("lbTrustedCerts");
    ASSERT_EQ(trusted->topLevelItemCount(), 1);
    EXPECT_EQ(trusted->topLevelItem(0)->text(0), "Trusted VA");
    EXPECT_EQ(trusted->headerItem()->text(0), "Trusted Certs");
    // Both mapping lines name the same issuer, so they make a single row. Its key joins that
    // line's fourth, fifth and third fields: 3013, 03 and 04CD give 30130304CD.
    auto* issuers = Find<QTreeWidget>("lvIssuerMappings");
    ASSERT_EQ(issuers->topLevelItemCount(), 1);
    EXPECT_EQ(issuers->topLevelItem(0)->text(0), "Issuing CA");
    EXPECT_EQ(issuers->topLevelItem(0)->data(0, Qt::UserRole).toString(), "30130304CD");
    ASSERT_EQ(window().responders->mappings.size(), 1u);
    // GetResponder counts from 1 here: the second mapping line's URL is responder 2.
    EXPECT_EQ(window().responders->mappings[0].NumResponders(), 2);
    EXPECT_EQ(window().responders->mappings[0].GetResponder(2), "http://ocsp.two/");
    auto* updates = Find<QTreeWidget>("lvCRLCache");
    ASSERT_EQ(updates->topLevelItemCount(), 1);
    // The second column holds the interval text the window derives from the crl line.
    EXPECT_EQ(updates->topLevelItem(0)->text(1), "every hour");
    // Straight after a load nothing differs from the scope, so Apply is off while Use Defaults is
    // offered.
    EXPECT_TRUE(window().btnUseDefaults->isEnabled());
    EXPECT_FALSE(window().btnApply->isEnabled());
}

// Every control changed, then applied: each change is what the scope stores, and no other scope
// changed.
TEST_F(ConsoleWindowTest, ApplyStoresEveryTabInTheLoadedScope) {
    Fixture(kRichScope);
    ASSERT_TRUE(Start());
    // Snapshot of Default before any edit. SystemUser is compared with it at the end too, so the
    // fixture must leave the two machine scopes alike.
    const auto untouched = Stored("Default");
    // Each toggle flips the loaded state, so a loaded 1 is stored as 0 and an absent value as 1.
    // For example, cbAIAChecking goes from 1 to 0 and cbNotifySelfSigned from 0 to 1. Toggling
    // also changes cbNonce while the loaded PackedCRL greys it.
    for (const char* name : {"cbDefaultResponder",
                             "cbAIAChecking",
                             "cbNotifySelfSigned",
                             "cbNotifyGood",
                             "cbNotifyRevoked",
                             "cbNotifyInvalid",
                             "cbNotifyError",
                             "cbLogDebugFile",
                             "cbLogErrorsFile",
                             "cbLogUnknownFile",
                             "cbLogRevokedFile",
                             "cbLogGoodFile",
                             "cbLogDebugEventLog",
                             "cbLogErrorsEventLog",
                             "cbLogUnknownEventLog",
                             "cbLogRevokedEventLog",
                             "cbLogGoodEventLog",
                             "cbReqRespBodies",
                             "cbNonce",
                             "cbPackedCRL",
                             "cbProxy",
                             "cbCRLCacheEnabled"})
        Find<QCheckBox>(name)->toggle();
    // These buttons replace the loaded choices. Accept stores GetUntrustedCertBehavior 1, the
    // custom log button stores GetUseUserHomeForLogging 0 and rbDefaultCRLDir stores
    // GetUseUserHomeForCRLs 1.
    for (const char* name : {"rbUntrustedAccept", "rbTreatUnknownAsUnknown", "rbSystemDisabled",
                             "oLogCustomDir", "rbDefaultCRLDir"})
        Find<QRadioButton>(name)->setChecked(true);
    // The surrounding spaces are expected to be trimmed before the URL is stored.
    Find<QLineEdit>("txtDefaultResponder")->setText("  http://other.example/  ");
    Find<QLineEdit>("txtMaxCache")->setText("1200");
    // Caching is switched off after its life was edited, and the scope still stores 1200 beside
    // GetEnableCache 0.
    Find<QCheckBox>("cbCache")->toggle();
    Find<QLineEdit>("txtMaxResponseSkew")->setText("60");
    Find<QLineEdit>("txtMaxLogSize")->setText("2048");
    Find<QLineEdit>("txtTimeout")->setText("45000");
    Find<QLineEdit>("txtLogDirectory")->setText("/var/log/custom");
    Find<QSlider>("slAlertSpeed")->setValue(77);
    Find<QSlider>("slAlertDuration")->setValue(3);
    // Any edit enables Apply. After the save it is expected to be off again.
    ASSERT_TRUE(window().btnApply->isEnabled());
    Click("btnApply");

    // The edits land in CurrentUser because that is the scope loaded at start.
    const stellcon_double::ScopeSettings stored = Stored("CurrentUser");
    const std::map<std::string, int32_t> expected{
        {"GetSystemEnabled", 0},
        {"GetDefaultResponderEnabled", 0},
        {"GetAIAChecking", 0},
        {"GetUntrustedCertBehavior", 1},
        {"GetTreatUnknownAsError", 0},
        {"GetSelfSignedResponseNotifications", 1},
        {"GetGoodResponseNotifications", 0},
        {"GetRevokedResponseNofitications", 1},
        {"GetUnknownResponseNotifications", 1},
        {"GetErrorResponseNotifications", 1},
        {"GetAlertSpeed", 77},
        {"GetAlertDuration", 3},
        {"GetRequestSigning", 1},
        {"GetLogDebugToFile", 0},
        {"GetLogErrorToFile", 1},
        {"GetLogUnknownToFile", 1},
        {"GetLogRevokedToFile", 1},
        {"GetLogGoodToFile", 1},
        {"GetLogDebugToEventLog", 1},
        {"GetLogErrorToEventLog", 0},
        {"GetLogUnknownToEventLog", 1},
        {"GetLogRevokedToEventLog", 1},
        {"GetLogGoodToEventLog", 1},
        {"GetIncludeBodyLogging", 0},
        {"GetEnableCache", 0},
        {"GetMaxCacheLife", 1200},
        {"GetResponderSkew", 60},
        {"GetMaxLogSize", 2048},
        {"GetSocketTimeout", 45000},
        {"GetNonceEnabled", 0},
        {"GetUsePackedCRL", 0},
        {"GetUseProxy", 0},
        {"GetUseUserHomeForLogging", 0},
        {"GetCRLCachingEnabled", 0},
        {"GetUseUserHomeForCRLs", 1},
    };
    // The getter name is streamed into each failure, so a mismatch names its setting.
    for (const auto& [getter, value] : expected)
        EXPECT_EQ(stored.Value(getter), value) << getter;
    EXPECT_EQ(stored.Text("GetDefaultResponderURL"), u"http://other.example/");
    EXPECT_EQ(stored.Text("GetCustomLogDir"), u"/var/log/custom");
    // The custom CRL directory was not edited. It comes back as loaded even though the default
    // button is now chosen.
    EXPECT_EQ(stored.Text("GetCustomCRLDir"), u"/var/cache/crl");
    // Signing was not touched, so the loaded certificate's identity is written back as it was.
    ASSERT_TRUE(stored.signing);
    EXPECT_EQ(stored.signing->display_name, u"Signer One");
    EXPECT_EQ(stored.signing->serial, u"01");
    // Neither machine scope moved from the snapshot taken before the edits.
    EXPECT_EQ(Stored("Default"), untouched);
    EXPECT_EQ(Stored("SystemUser"), untouched);
    EXPECT_FALSE(window().btnApply->isEnabled());
    EXPECT_TRUE(window().btnUseDefaults->isEnabled());
}

// One parameter row: name becomes the test's suffix, account is the user the console starts as,
// and entry is the cmbUser index chosen.
struct SaveCase {
    const char* name;
    const char* account;
    int entry;
    const char* scope;  // the scope loaded, and stored by Apply
};

// Lets gtest print a case by its name alone in failure output.
void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveByScope : public ConsoleWindowTest, public testing::WithParamInterface<SaveCase> {};

// The entries carry their scope: an account named like another scope still edits its own.
TEST_P(SaveByScope, ApplyStoresInTheScopeThatWasLoaded) {
    const SaveCase& c = GetParam();
    Fixture(kPlainScope);
    // The account passed to Start becomes the text of the first entry, whatever it spells.
    ASSERT_TRUE(Start("", QString::fromLatin1(c.account)));
    EXPECT_EQ(window().cmbUser->itemText(0).toStdString(), c.account);
    // Choosing an entry loads its scope, as the check on held below shows.
    window().cmbUser->setCurrentIndex(c.entry);
    EXPECT_EQ(Library().held, c.scope);
    // Ticking cbLogGoodFile makes the loaded scope hold 1, while every other scope is expected to
    // still read 0.
    ClickOn(console::kTabLogging, "cbLogGoodFile");
    Click("btnApply");
    for (const char* scope : {"CurrentUser", "Default", "SystemUser"})
        EXPECT_EQ(Stored(scope).Value("GetLogGoodToFile"), std::string(scope) == c.scope ? 1 : 0)
            << scope;
}

// The last three cases give the account a scope's own entry text. Entry 0 still maps to
// CurrentUser, and entry 1 maps to Default even beside a user named Default, so the entry's
// position decides the scope, not its text. The lambda turns each case name into the gtest suffix,
// so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Scopes, SaveByScope,
    testing::Values(SaveCase{"CurrentUser", kAccount, 0, "CurrentUser"},
                    SaveCase{"Default", kAccount, 1, "Default"},
                    SaveCase{"SystemUser", kAccount, 2, "SystemUser"},
                    SaveCase{"UserNamedDefault", "Default", 0, "CurrentUser"},
                    SaveCase{"UserNamedSystemUser", "System User", 0, "CurrentUser"},
                    SaveCase{"TheDefaultsBesideAUserNamedDefault", "Default", 1, "Default"}),
    [](const testing::TestParamInfo<SaveCase>& param_info) { return param_info.param.name; });

TEST_F(ConsoleWindowTest, AnEnabledFallbackResponderWithABlankUrlIsRefusedBeforeAnyWrite) {
    // The URL line holds only spaces, which are expected to count as empty.
    Fixture(std::string(kPlainScope) + "text GetDefaultResponderURL    \n");
    ASSERT_TRUE(Start());
    stwtest::BoxWatcher boxes;
    // Ticks the fallback responder on its own tab, then moves to General so that the jump back on
    // refusal can be seen.
    ClickOn(console::kTabResponders, "cbDefaultResponder");
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    // Snapshot of the library's whole state. It is compared after Apply to show that nothing was
    // written.
    const auto before = Library();
    Click("btnApply");
    EXPECT_EQ(Library(), before);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Stellwick Warning");
    EXPECT_EQ(boxes.boxes()[0].text,
              "If a Fallback Responder is enabled, the Fallback Responder URL must not be empty. "
              "\r\nPlease fix this problem before applying changes.");
    // The refusal brings the tab holding the offending setting to the front.
    EXPECT_EQ(window().tbMain->currentIndex(), console::kTabResponders);
    // Apply stays on because the edit is still unsaved.
    EXPECT_TRUE(window().btnApply->isEnabled());
}

}  // namespace
}  // namespace console_test
