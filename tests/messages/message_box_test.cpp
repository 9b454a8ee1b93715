/*
 * Tests ShowMessageBox and NegativeButton. ShowMessageBox looks up a caption id and a body id,
 * fills the body's inserts from the arguments, and passes both with the flags to a process-wide
 * handler, returning that handler's answer. With no handler it writes both texts to standard error
 * and answers with the negative button for the flags. NegativeButton maps a button set to that
 * answer.
 */
#include "messages/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace stelltext;

class MessageBoxTest : public testing::Test {
  protected:
    // The handler is process-wide state, so clearing it keeps later tests on the standard-error
    // path.
    void TearDown() override { SetMessageBoxHandler(nullptr); }
};

TEST_F(MessageBoxTest, HandlerGetsCaptionWithoutArgumentsAndFormattedBody) {
    std::u16string seen_caption, seen_text;
    uint32_t seen_flags = 0;
    SetMessageBoxHandler(
        [&](std::u16string_view caption, std::u16string_view text, uint32_t flags) {
            seen_caption = caption;
            seen_text = text;
            seen_flags = flags;
            return kIdRetry;
        });
    const std::vector<MessageArg> args{u"denied"};
    // The extra 0x10 bit reaches the handler unchanged, and the argument fills only the body, not
    // the caption.
    EXPECT_EQ(ShowMessageBox(0xE1040401, 0xE1050557, kMbRetryCancel | 0x10, args), kIdRetry);
    EXPECT_EQ(seen_caption, u"Tallowmere Stellwick Error");
    EXPECT_EQ(seen_text,
              u"The following error occurred attempting to restart\r\nthe validation "
              u"service:\r\n\r\ndenied\r\n");
    EXPECT_EQ(seen_flags, kMbRetryCancel | 0x10);
}

TEST_F(MessageBoxTest, WithoutHandlerWritesToStandardErrorAndAnswersNegative) {
    testing::internal::CaptureStderr();
    // With no handler, a yes/no box answers kIdNo and both texts reach standard error.
    const int answer = ShowMessageBox(0x61050543, 0x61050544, kMbYesNo, {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kIdNo);
    EXPECT_NE(err.find("Already Running"), std::string::npos) << err;
    EXPECT_NE(err.find("The Stellwick Monitor is already running."), std::string::npos) << err;
}

TEST_F(MessageBoxTest, EmptyHandlerRestoresTheFallback) {
    bool called = false;
    SetMessageBoxHandler([&](std::u16string_view, std::u16string_view, uint32_t) {
        called = true;
        return kIdOk;
    });
    SetMessageBoxHandler(nullptr);
    testing::internal::CaptureStderr();
    // Clearing the handler restores the fallback: the earlier lambda is not called and
    // retry/cancel answers kIdCancel.
    EXPECT_EQ(ShowMessageBox(0xE1040401, 0xE105054B, kMbRetryCancel, {}), kIdCancel);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(called);
}

// Bits outside the button set, such as 0x30, are ignored. A set with only OK answers kIdOk, and
// the unknown set 0x7 gives 0.
TEST(NegativeButtonTest, EveryButtonSet) {
    EXPECT_EQ(NegativeButton(kMbOk), kIdOk);
    EXPECT_EQ(NegativeButton(kMbOkCancel), kIdCancel);
    EXPECT_EQ(NegativeButton(kMbAbortRetryIgnore), kIdAbort);
    EXPECT_EQ(NegativeButton(kMbYesNoCancel), kIdCancel);
    EXPECT_EQ(NegativeButton(kMbYesNo | 0x30), kIdNo);
    EXPECT_EQ(NegativeButton(kMbRetryCancel), kIdCancel);
    EXPECT_EQ(NegativeButton(kMbCancelTryContinue), kIdCancel);
    EXPECT_EQ(NegativeButton(0x7), 0);
}

}  // namespace
