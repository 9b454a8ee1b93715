// The validation context as the service builds it from a settings snapshot, and a request's log
// under that snapshot.
#include <gtest/gtest.h>

#include "messages/message_ids.h"
#include "platform/identity.h"
#include "service/user_context.h"
#include "tests/service/driver_fixture.h"
#include "tests/service/log_capture.h"
#include "tests/support/test_users.h"

namespace engine_test {
namespace {

TEST(ContextTest, ProxyPartsAndDefaultResponderFromTheSettings) {
    settings::Settings settings;
    settings.SetEnableDefaultResponder(true);
    auto context = service::BuildValidationContext(settings.Snapshot());
    EXPECT_FALSE(context.use_default_responder);  // switched on, but no URL

    settings.SetDefaultResponderURL(u"http://default.example/");
    settings.SetUseProxy(true);
    settings.SetProxyPort(3128);
    settings.SetProxyName(u"user");
    context = service::BuildValidationContext(settings.Snapshot());
    EXPECT_TRUE(context.use_default_responder);
    EXPECT_EQ(context.default_responder_url, u"http://default.example/");
    EXPECT_TRUE(context.proxy_host_port.empty());   // no proxy host
    EXPECT_TRUE(context.proxy_credential.empty());  // a name without a password sends nothing

    settings.SetProxyHost(u"proxy.example");
    // The long name makes the encoded credential long; the check below expects it on a single line
    // with no newline.
    std::u16string long_name(40, u'n');
    settings.SetProxyName(long_name);
    settings.SetProxyPassword(u"p\u00e4ss");
    context = service::BuildValidationContext(settings.Snapshot());
    EXPECT_EQ(context.proxy_host_port, u"proxy.example:3128");
    // proxy_credential is the Base64 of name:password in UTF-8.
    std::string joined(40, 'n');
    joined += ":p\xc3\xa4ss";
    EXPECT_EQ(context.proxy_credential, Base64(joined));
    EXPECT_EQ(context.proxy_credential.find('\n'), std::string::npos);
    // proxy_credential_wide is the Base64 of the same text as UTF-16 little-endian: each unit's
    // low byte, then its high byte.
    std::string wide;
    for (char16_t unit : long_name + u":p\u00e4ss") {
        wide.push_back(static_cast<char>(unit & 0xFF));
        wide.push_back(static_cast<char>(unit >> 8));
    }
    EXPECT_EQ(context.proxy_credential_wide, Base64(wide));
    // With none of these set, the snapshot yields 5000 for the socket timeout and 60 for
    // MaxCacheLife, and treats unknown as an error.
    EXPECT_EQ(context.socket_timeout, 5000);
    EXPECT_EQ(context.max_cache_life, 60u);
    EXPECT_TRUE(context.treat_unknown_as_error);
}

// The engine only names a class: which classes reach the log, and whether bodies go with them, is
// the snapshot's word.
TEST(RequestHostTest, LogsTheClassesTheSnapshotSwitchesOn) {
    // The host is built on a real user context, so this needs root and alice just like the cache
    // tests.
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    stwtest::PrepareHomeUnderRoot(alice);
    service::UserContextCache cache;
    auto user = cache.Acquire(platform::UserName(alice.uid), 1, u"");
    ASSERT_TRUE(user);
    settings::Settings store;
    store.SetUseUserHomeForLogging(false);
    store.SetLoggingDir(platform::Utf8ToUtf16((root / "logs").string()));
    store.SetLoggingDebug(0);
    store.SetLoggingError(1);
    store.SetLoggingFullBody(1);
    stwtest::LogCapture log;
    // The host takes its log switches from this snapshot rather than from alice's stored settings:
    // Debug off, Error on, full bodies on.
    service::RequestValidationHost host(*user, store.Snapshot());

    EXPECT_FALSE(host.Logs(MessageClass::Debug));
    EXPECT_TRUE(host.Logs(MessageClass::Error));
    EXPECT_FALSE(host.Logs(MessageClass::Crl)) << "not a class of validations";
    EXPECT_TRUE(host.LogsFullBodies());
    // Both calls log the same message id and differ only in class and URL argument, so the capture
    // tells them apart by URL.
    host.Log(MessageClass::Debug, stelltext::msg::kAttemptingResponder, {std::string("http://d/")});
    host.Log(MessageClass::Error, stelltext::msg::kAttemptingResponder, {std::string("http://e/")});
    EXPECT_FALSE(log.Contains(static_cast<uint32_t>(MessageClass::Debug), "http://d/"));
    EXPECT_TRUE(log.Contains(static_cast<uint32_t>(MessageClass::Error), "http://e/"));
}

}  // namespace
}  // namespace engine_test
