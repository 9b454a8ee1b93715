// A second process for the settings tests.
//   hold-lock LOCATION   takes the location's write lock, says "held" and waits to be killed
//   try-lock LOCATION    says "held", "not held" (a lock that holds nothing) or "refused"
//   wait-event NAME      creates the event (the caller's own), says "waiting", waits for it, says
//                        "woken"
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/settings/settings_write_lock.h"
#include "platform/objects/named_objects.h"
#include "platform/text.h"

namespace {

void Say(const char* text) {
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::string command = argv[1];
    std::u16string argument = platform::Utf8ToUtf16(argv[2]);
    if (command == "hold-lock" || command == "try-lock") {
        auto lock = settings::SettingsWriteLock::Acquire(argument);
        if (!lock) {
            Say("refused");
            return 1;
        }
        Say(lock->held() ? "held" : "not held");
        if (command == "hold-lock")
            for (;;)
                ::pause();
        return 0;
    }
    if (command == "wait-event") {
        platform::ErrorCode error = platform::kErrorSuccess;
        auto event =
            platform::NamedEvent::Create(argument, false, platform::ObjectScope::User, &error);
        if (!event)
            return 1;
        Say("waiting");
        if (event->Wait(platform::kInfinite) != platform::kWaitObject0)
            return 1;
        Say("woken");
        return 0;
    }
    return 2;
}
