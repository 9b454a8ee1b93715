// stwobj: creates, holds, signals, waits on and tests the system's named objects, so that
// administrators and tests can reach them from other processes and as other users.
//
//   stwobj create mutex|event|memory NAME [--scope user|service|published] [--user UID]
//                 [--initial] [--size BYTES] [--hold | --hold-ms MS]
//   stwobj open mutex|event|memory NAME [--user UID] [--hold | --hold-ms MS]
//   stwobj wait mutex|event NAME TIMEOUT_MS [--user UID] [--hold | --hold-ms MS]
//   stwobj set|reset NAME [--user UID]
//   stwobj add NAME OFFSET DELTA [--user UID]         (a shared-memory count)
//
// --user names the user whose namespace holds the object and who owns a created User object;
// without it the object is the service's (scope service, namespace 0).
//
// It prints one line per step ("created", "exists", "opened", "wait 0x00000080", "error 2")
// and "holding" once it holds what it was asked to; a held mutex is released when --hold-ms
// ends. Exit status: 0, or 1 with "error N" printed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/objects/named_objects.h"
#include "platform/text.h"

namespace {

using platform::ErrorCode;
using platform::ObjectScope;

struct Options {
    std::string verb;
    std::string kind;
    std::u16string name;
    std::vector<std::string> rest;
    ObjectScope scope = ObjectScope::Service;
    std::optional<uid_t> user;
    bool initial = false;
    size_t size = 4;
    bool hold_forever = false;
    long hold_ms = 0;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: stwobj create|open KIND NAME [options] | wait KIND NAME TIMEOUT_MS "
                 "[options] | set|reset NAME | add NAME OFFSET DELTA\n");
    return 64;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Fail(ErrorCode error) {
    Say("error " + std::to_string(error));
    return 1;
}

void Hold(const Options& options) {
    if (!options.hold_forever && options.hold_ms == 0)
        return;
    Say("holding");
    if (options.hold_forever) {
        for (;;)
            pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.hold_ms));
}

bool ParseOptions(int argc, char** argv, Options* options) {
    if (argc < 3)
        return false;
    options->verb = argv[1];
    int next = 2;
    if (options->verb == "create" || options->verb == "open" || options->verb == "wait") {
        options->kind = argv[next++];
    }
    if (next >= argc)
        return false;
    options->name = platform::Utf8ToUtf16(argv[next++]);
    for (; next < argc; ++next) {
        std::string arg = argv[next];
        auto value = [&]() -> std::string { return next + 1 < argc ? argv[++next] : ""; };
        if (arg == "--scope") {
            std::string scope = value();
            if (scope == "published") {
                options->scope = ObjectScope::Published;
            } else if (scope == "user") {
                options->scope = ObjectScope::User;
            } else if (scope == "service") {
                options->scope = ObjectScope::Service;
            } else {
                return false;
            }
        } else if (arg == "--user") {
            options->user = static_cast<uid_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (arg == "--initial") {
            options->initial = true;
        } else if (arg == "--size") {
            options->size = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--hold") {
            options->hold_forever = true;
        } else if (arg == "--hold-ms") {
            options->hold_ms = std::strtol(value().c_str(), nullptr, 10);
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            options->rest.push_back(arg);
        }
    }
    return true;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

uid_t Owner(const Options& o) {
    return o.user.value_or(0);
}

int CreateOrOpen(const Options& o) {
    ErrorCode error = 0;
    const bool create = o.verb == "create";
    const uid_t user = Owner(o);
    std::unique_ptr<platform::NamedMutex> mutex;
    std::unique_ptr<platform::NamedEvent> event;
    std::unique_ptr<platform::SharedMemory> memory;
    if (o.kind == "mutex") {
        mutex = create ? platform::NamedMutex::Create(o.name, o.initial, o.scope, user, &error)
                       : platform::NamedMutex::Open(o.name, user, &error);
    } else if (o.kind == "event") {
        event = create ? platform::NamedEvent::Create(o.name, o.initial, o.scope, user, &error)
                       : platform::NamedEvent::Open(o.name, user, &error);
    } else if (o.kind == "memory") {
        memory = create ? platform::SharedMemory::Create(o.name, o.size, o.scope, &error)
                        : platform::SharedMemory::Open(o.name, user, &error);
    } else {
        return Usage();
    }
    if (!mutex && !event && !memory)
        return Fail(error);
    Say(error == platform::kErrorAlreadyExists ? "exists" : (create ? "created" : "opened"));
    Hold(o);
    return 0;
}

int WaitOn(const Options& o) {
    if (o.rest.size() != 1)
        return Usage();
    const uint32_t timeout =
        o.rest[0] == "infinite"
            ? platform::kInfinite
            : static_cast<uint32_t>(std::strtoul(o.rest[0].c_str(), nullptr, 10));
    ErrorCode error = 0;
    if (o.kind == "mutex") {
        auto mutex = platform::NamedMutex::Open(o.name, Owner(o), &error);
        if (!mutex)
            return Fail(error);
        Say("waiting");
        const uint32_t result = mutex->Wait(timeout);
        Say("wait " + Hex(result));
        if (result == platform::kWaitObject0 || result == platform::kWaitAbandoned) {
            Hold(o);
            mutex->Release();
        }
        return 0;
    }
    if (o.kind == "event") {
        auto event = platform::NamedEvent::Open(o.name, Owner(o), &error);
        if (!event)
            return Fail(error);
        Say("waiting");
        Say("wait " + Hex(event->Wait(timeout)));
        Hold(o);
        return 0;
    }
    return Usage();
}

int Signal(const Options& o) {
    ErrorCode error = 0;
    auto event = platform::NamedEvent::Open(o.name, Owner(o), &error);
    if (!event)
        return Fail(error);
    if (!(o.verb == "set" ? event->Set() : event->Reset()))
        return Fail(platform::kErrorAccessDenied);
    Say(o.verb == "set" ? "set" : "reset");
    return 0;
}

int Add(const Options& o) {
    if (o.rest.size() != 2)
        return Usage();
    ErrorCode error = 0;
    auto memory = platform::SharedMemory::Open(o.name, Owner(o), &error);
    if (!memory)
        return Fail(error);
    auto value = memory->AddU32(std::strtoul(o.rest[0].c_str(), nullptr, 10),
                                static_cast<int32_t>(std::strtol(o.rest[1].c_str(), nullptr, 10)));
    if (!value)
        return Fail(platform::kErrorAccessDenied);
    Say("value " + std::to_string(*value));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options))
        return Usage();
    if (options.verb == "create" || options.verb == "open")
        return CreateOrOpen(options);
    if (options.verb == "wait")
        return WaitOn(options);
    if (options.verb == "set" || options.verb == "reset")
        return Signal(options);
    if (options.verb == "add")
        return Add(options);
    return Usage();
}
