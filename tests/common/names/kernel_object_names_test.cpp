#include "common/names/kernel_object_names.h"

#include <gtest/gtest.h>

namespace {

using common::KernelObjectKind;

TEST(KernelObjectNames, BuildsTheNamesEveryProgramShares) {
    // "DOMAIN\joe" becomes "DOMAIN.joe", and 1 is padded to 0000000001.
    EXPECT_EQ(
        common::MakeKernelObjectName(KernelObjectKind::Mutex, u"monitor-mutex-", u"DOMAIN\\joe", 1),
        u"Global\\stwk-mutex-monitor-mutex-DOMAIN.joe0000000001");
    EXPECT_EQ(common::MakeKernelObjectName(KernelObjectKind::Mutex, u"validation-service-mutex",
                                           u"", common::kNoNumber),
              u"Global\\stwk-mutex-validation-service-mutex");
    EXPECT_EQ(common::MakeKernelObjectName(KernelObjectKind::Event, u"a\\b", u"", 1234567890),
              u"Global\\stwk-event-a.b1234567890");
    // An empty prefix still leaves the dash, and 0 is padded to ten zeros.
    EXPECT_EQ(common::MakeKernelObjectName(KernelObjectKind::Event, u"", u"SYSTEM", 0),
              u"Global\\stwk-event-SYSTEM0000000000");
}

TEST(KernelObjectNames, PipePathAndItsReadyEvent) {
    const auto path = common::MakePipePath(u"stwk-capi-channel");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, u"\\\\.\\pipe\\stwk-capi-channel");
    EXPECT_EQ(common::MakeReadyEventName(*path), u"Global\\....pipe.stwk-capi-channel-ready");
    EXPECT_EQ(common::MakeReadyEventName(*common::MakePipePath(u"stwk-notification-channel")),
              u"Global\\....pipe.stwk-notification-channel-ready");
}

TEST(KernelObjectNames, PickupEventAndItsMutexCarryGlobalTwice) {
    const auto pickup = common::MakePickupEventName(u"DOMAIN\\joe", 2);
    ASSERT_TRUE(pickup);
    EXPECT_EQ(*pickup, u"Global\\DOMAIN.joe-2-pickup-notifications");
    EXPECT_EQ(common::MakeEventMutexName(*pickup),
              u"Global\\Global\\DOMAIN.joe-2-pickup-notifications-event-mutex");
}

TEST(KernelObjectNames, EmptyInputsGiveNoName) {
    EXPECT_FALSE(common::MakeReadyEventName(u""));
    EXPECT_FALSE(common::MakePickupEventName(u"", 1));
    EXPECT_FALSE(common::MakeEventMutexName(u""));
    EXPECT_FALSE(common::MakePipePath(u""));
}

}  // namespace
