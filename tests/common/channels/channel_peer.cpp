// A channel client in a process of its own, for the channel tests.
//
//   channel_peer ask CHANNEL BUDGET_MS TEXT [COUNT]
//       COUNT clients at once (threads), each sends TEXT and reads the echo server's reply
//       (dword uid, dword pid, string text). Prints "connecting" first, then for one client
//       "uid=U text=T", and at the end "answered N"; a failed client prints "error 0xID".
//       Exit status 0 when every client was answered.
//   channel_peer partial CHANNEL
//       Sends a header that promises 100 bytes and only 3 of them, prints "sent", then waits
//       to be killed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channels/comm_client.h"
#include "common/ipc/message_buffer.h"
#include "common/names/kernel_object_names.h"
#include "platform/pipes/pipe_connector.h"
#include "platform/text.h"

namespace {

std::mutex output_lock;

void Say(const std::string& line) {
    std::lock_guard lock(output_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool AskOnce(const std::u16string& channel, uint32_t budget, const std::u16string& text,
             bool report) {
    common::CommClient client;
    common::MessageBuffer request;
    request.PutString(text);
    uint8_t kind = 0;
    std::optional<std::vector<uint8_t>> reply;
    if (client.Connect(channel, budget) && client.Lock() && client.Send(request.GetBytes())) {
        reply = client.Receive(&kind);
    }
    if (!reply) {
        char id[32];
        std::snprintf(id, sizeof id, "error 0x%08X", client.last_error());
        Say(id);
        return false;
    }
    common::MessageBuffer in(*reply);
    uint32_t uid = 0, pid = 0;
    std::optional<std::u16string> echoed;
    if (!in.GetDword(&uid) || !in.GetDword(&pid) || !(echoed = in.GetString())) {
        Say("error bad reply");
        return false;
    }
    if (report) {
        Say("uid=" + std::to_string(uid) + " text=" + platform::Utf16ToUtf8(*echoed));
    }
    return true;
}

int Ask(const std::u16string& channel, uint32_t budget, const std::u16string& text, int count) {
    Say("connecting");
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back([&] {
            if (AskOnce(channel, budget, text, count == 1)) {
                ++answered;
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    Say("answered " + std::to_string(answered.load()));
    return answered == count ? 0 : 1;
}

int Partial(const std::u16string& channel) {
    platform::ErrorCode error = 0;
    auto connection =
        platform::PipeConnector::Connect(*common::MakePipePath(channel), 10000, &error);
    const uint8_t bytes[] = {0, 100, 0, 0, 0, 1, 2, 3};
    if (!connection || !connection->WriteAll(bytes, &error)) {
        Say("error " + std::to_string(error));
        return 1;
    }
    Say("sent");
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "ask") {
        const int count = args.size() >= 5 ? std::atoi(args[4].c_str()) : 1;
        return Ask(platform::Utf8ToUtf16(args[1]),
                   static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10)),
                   platform::Utf8ToUtf16(args[3]), count);
    }
    if (args.size() == 2 && args[0] == "partial") {
        return Partial(platform::Utf8ToUtf16(args[1]));
    }
    std::fprintf(stderr,
                 "usage: channel_peer ask CHANNEL BUDGET_MS TEXT [COUNT] | partial CHANNEL\n");
    return 64;
}
