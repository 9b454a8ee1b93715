#include <gtest/gtest.h>

#include "platform/objects/named_objects.h"
#include "tests/platform/objects/stwobj_child.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::ObjectScope;
using stwtest::RunStwobj;

bool Has(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

class ObjectRights : public ::testing::Test {
  protected:
    void SetUp() override {
        STWK_REQUIRE_ROOT();
        platform::ErrorCode error = 0;
        ASSERT_TRUE(platform::PrepareObjectFolder(&error)) << error;
    }
    stwtest::TempRoot root_;
};

TEST_F(ObjectRights, PerUserObjectsAreTheirOwnersAndRootsOnly) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    // The service makes a user's pickup event and event mutex for that user.
    platform::ErrorCode error = 0;
    auto event = NamedEvent::Create(u"Global\\HOST.alice-1-pickup-notifications", false,
                                    ObjectScope::User, alice.uid, &error);
    ASSERT_TRUE(event) << error;
    auto mutex =
        NamedMutex::Create(u"Global\\Global\\HOST.alice-1-pickup-notifications-event-mutex", false,
                           ObjectScope::User, alice.uid, &error);
    ASSERT_TRUE(mutex) << error;

    const std::string event_name = "Global\\HOST.alice-1-pickup-notifications";
    const std::string mutex_name = "Global\\HOST.alice-1-pickup-notifications-event-mutex";
    EXPECT_TRUE(Has(RunStwobj({"set", event_name}, alice.as()), "set"));
    EXPECT_EQ(event->Wait(0), platform::kWaitObject0);
    EXPECT_TRUE(Has(RunStwobj({"wait", "mutex", mutex_name, "0"}, alice.as()), "wait 0x00000000"));

    EXPECT_TRUE(Has(RunStwobj({"wait", "event", event_name, "0"}, bob.as()), "error 5"));
    EXPECT_TRUE(Has(RunStwobj({"reset", event_name}, bob.as()), "error 5"));
    EXPECT_TRUE(Has(RunStwobj({"wait", "mutex", mutex_name, "0"}, bob.as()), "error 5"));
    EXPECT_TRUE(
        Has(RunStwobj({"create", "mutex", mutex_name, "--scope", "user"}, bob.as()), "error 5"));
    EXPECT_EQ(event->Wait(0), platform::kWaitObject0) << "bob could not reset it";
}

TEST_F(ObjectRights, ServiceObjectsAreRootsOnly) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    platform::ErrorCode error = 0;
    auto mutex =
        NamedMutex::Create(u"Global\\stwk-mutex-user-cache", false, ObjectScope::Service, &error);
    ASSERT_TRUE(mutex) << error;
    EXPECT_TRUE(
        Has(RunStwobj({"open", "mutex", "Global\\stwk-mutex-user-cache"}, alice.as()), "error 5"));
    EXPECT_TRUE(Has(RunStwobj({"open", "mutex", "Global\\stwk-mutex-user-cache"}), "opened"));
}

TEST_F(ObjectRights, SharedObjectsServeEveryUser) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    // A user's process creates the logging mutex first; others (and the service) use it.
    stwtest::ChildProcess creator;
    stwtest::StartStwobj(&creator,
                         {"create", "mutex", "Global\\TallowmereStellwickLoggingMutex", "--hold"},
                         "holding", alice.as());
    EXPECT_TRUE(Has(
        RunStwobj({"wait", "mutex", "Global\\TallowmereStellwickLoggingMutex", "1000"}, bob.as()),
        "wait 0x00000000"));
    platform::ErrorCode error = 0;
    auto logging = NamedMutex::Create(u"Global\\TallowmereStellwickLoggingMutex", false,
                                      ObjectScope::Everyone, &error);
    ASSERT_TRUE(logging) << error;
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_EQ(logging->Wait(1000), platform::kWaitObject0);
    EXPECT_TRUE(logging->Release());

    auto ready = NamedEvent::Create(u"Global\\....pipe.stwk-notification-channel-ready", false,
                                    ObjectScope::Everyone, &error);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(Has(
        RunStwobj({"set", "Global\\....pipe.stwk-notification-channel-ready"}, bob.as()), "set"));
    EXPECT_EQ(ready->Wait(0), platform::kWaitObject0);
}

TEST_F(ObjectRights, AnObjectSquattedByAnotherUserIsRefused) {
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    STWK_REQUIRE_USER(bob, stwtest::kUserBob);
    stwtest::ChildProcess squatter;
    stwtest::StartStwobj(&squatter,
                         {"create", "event", "Global\\HOST.alice-1-pickup-notifications", "--hold"},
                         "holding", bob.as());
    platform::ErrorCode error = 0;
    EXPECT_EQ(NamedEvent::Create(u"Global\\HOST.alice-1-pickup-notifications", false,
                                 ObjectScope::User, alice.uid, &error),
              nullptr);
    EXPECT_EQ(error, platform::kErrorAccessDenied);
}

}  // namespace
