/*
 * Routes message boxes to a handler installed for the process or, without one, to standard error,
 * answering with the negative button. The handler sits in a shared pointer under a mutex;
 * ShowMessageBox copies the pointer, so a handler replaced meanwhile stays alive until its call
 * returns.
 */
#include "messages/message_box.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/text.h"

namespace stelltext {
namespace {

std::mutex& HandlerGuard() {
    static std::mutex guard;
    return guard;
}

std::shared_ptr<const MessageBoxHandler>& InstalledHandler() {
    static std::shared_ptr<const MessageBoxHandler> handler;
    return handler;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    // The new handler is built before the lock is taken; an empty one leaves next null, which
    // ShowMessageBox reads as no handler.
    std::shared_ptr<const MessageBoxHandler> next;
    if (handler)
        next = std::make_shared<const MessageBoxHandler>(std::move(handler));
    std::lock_guard lock(HandlerGuard());
    InstalledHandler() = std::move(next);
}

int NegativeButton(uint32_t flags) {
    // Only the low four bits pick the button set: flags 0x24 give kMbYesNo and so kIdNo.
    switch (flags & kMbTypeMask) {
        case kMbOk:
            return kIdOk;
        case kMbOkCancel:
        case kMbYesNoCancel:
        case kMbRetryCancel:
        case kMbCancelTryContinue:
            return kIdCancel;
        case kMbAbortRetryIgnore:
            return kIdAbort;
        case kMbYesNo:
            return kIdNo;
        default:
            return 0;
    }
}

int ShowMessageBox(MessageId caption_id, MessageId text_id, uint32_t flags,
                   std::span<const MessageArg> args) {
    const std::u16string caption = FormatMessageText(caption_id, {});
    const std::u16string text = FormatMessageText(text_id, args);
    std::shared_ptr<const MessageBoxHandler> handler;
    {
        std::lock_guard lock(HandlerGuard());
        handler = InstalledHandler();
    }
    // The handler runs unlocked: a box may stay open for long, and others may want one too.
    if (handler)
        return (*handler)(caption, text, flags);
    const std::string line =
        platform::Utf16ToUtf8(caption) + ": " + platform::Utf16ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return NegativeButton(flags);
}

}  // namespace stelltext
