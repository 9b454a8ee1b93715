/*
 * Implements the manual-reset named event on an ObjectFile whose state byte holds kSet or kClear.
 * Set and Reset only write that byte, and the write itself wakes waiters, because a ChangeWatch on
 * the file reports writes from any process. Wait reads the byte and, between reads, sleeps on a
 * ChangeWatch for at most kRecheck until it reads set or the deadline passes.
 */
#include <algorithm>

#include "platform/identity.h"
#include "platform/objects/change_watch.h"
#include "platform/objects/named_objects.h"
#include "platform/objects/object_file.h"

namespace platform {
namespace {

// Waiters look again this often even without a change notice (a full inotify queue drops
// notices).
constexpr std::chrono::milliseconds kRecheck{100};
constexpr uint8_t kSet = 1;
constexpr uint8_t kClear = 0;

}  // namespace

NamedEvent::NamedEvent(std::unique_ptr<ObjectFile> file) : file_(std::move(file)) {}
NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Create(std::u16string_view name, bool initially_set,
                                               ObjectScope scope, ErrorCode* error) {
    return Create(name, initially_set, scope, ThreadEffectiveUid(), error);
}

std::unique_ptr<NamedEvent> NamedEvent::Create(std::u16string_view name, bool initially_set,
                                               ObjectScope scope, uid_t user, ErrorCode* error) {
    bool created = false;
    // An event has no data bytes, and the false asks for no owner lock. When the name already
    // exists, Create keeps the state its holders left, so initially_set has no effect then.
    auto file = ObjectFile::Create(name, ObjectKind::Event, scope, user, 0,
                                   initially_set ? kSet : kClear, false, &created, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(file)));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::u16string_view name, uid_t owner,
                                             ErrorCode* error) {
    auto file = ObjectFile::Open(name, ObjectKind::Event, owner, error);
    if (!file)
        return nullptr;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(file)));
}

bool NamedEvent::Set() {
    return file_->WriteByte(kStateOffset, kSet);
}

bool NamedEvent::Reset() {
    return file_->WriteByte(kStateOffset, kClear);
}

bool NamedEvent::IsSet() const {
    uint8_t state = kClear;
    // A failed read counts as not set, and a file too short to hold the state byte reads 0, which
    // is also not set.
    return file_->ReadByte(kStateOffset, &state) && state != kClear;
}

std::unique_ptr<ChangeWatch> NamedEvent::WatchChanges() const {
    return std::make_unique<ChangeWatch>(file_->fd());
}

uint32_t NamedEvent::Wait(uint32_t timeout_ms) {
    if (IsSet())
        return kWaitObject0;
    WaitDeadline deadline(timeout_ms);
    // A zero timeout only polls, so no watch is made.
    if (deadline.Remaining().count() == 0)
        return kWaitTimeout;
    // The watch starts before the next look, so a Set between that look and the sleep still ends
    // the sleep.
    ChangeWatch watch(file_->fd());
    for (;;) {
        if (IsSet())
            return kWaitObject0;
        const auto left = deadline.Remaining();
        if (left.count() == 0)
            return kWaitTimeout;
        // With an infinite deadline, left is milliseconds::max, so each slice is kRecheck.
        watch.WaitFor(std::min(left, kRecheck));
    }
}

}  // namespace platform
