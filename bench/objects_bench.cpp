// Named-mutex acquire and release, and one pipe round trip (connect, 1 KiB request, 28-byte
// reply) beside the same exchange over a bare Unix socket. The pipe round trip should stay within
// twice the bare one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/pipe_frame.h"
#include "common/ipc/pipe_messages.h"
#include "platform/objects/change_watch.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_connector.h"
#include "platform/pipes/pipe_path.h"
#include "platform/pipes/pipe_server.h"

namespace {

// The listener and the connector both use this name.
constexpr char16_t kPipe[] = u"\\\\.\\pipe\\stwk-bench-channel";
constexpr size_t kRequestSize = 1024;
constexpr size_t kReplySize = 28;
// Frame header length, added to each payload in the bare-socket exchange so both exchanges move
// the same number of bytes.
constexpr size_t kHeader = common::kPipeFrameHeaderSize;

void BM_NamedMutexUncontended(benchmark::State& state) {
    platform::ErrorCode error = 0;
    auto mutex = platform::NamedMutex::Create(u"Global\\stwk-mutex-bench", false,
                                              platform::ObjectScope::Service, &error);
    if (!mutex) {
        state.SkipWithError("cannot create the mutex");
        return;
    }
    for (auto _ : state) {
        // Wait(0) is a zero timeout, so each iteration is one acquire and one release without
        // blocking; any other result ends the run.
        if (mutex->Wait(0) != platform::kWaitObject0 || !mutex->Release()) {
            state.SkipWithError("wait or release failed");
            return;
        }
    }
}
BENCHMARK(BM_NamedMutexUncontended);

// One thread waits on an event that nobody sets while another writes a second, watched object's
// file without pause (as a user may write his own, which the service watches): the waiter's
// share of a CPU while it waits (counter waiter_cpu), which stays small however fast the other
// file is written.
void BM_WaitBesideAnObjectWrittenWithoutPause(benchmark::State& state) {
    platform::ErrorCode error = 0;
    auto quiet = platform::NamedEvent::Create(u"Global\\stwk-bench-quiet", false,
                                              platform::ObjectScope::Service, &error);
    auto busy = platform::NamedEvent::Create(u"Global\\stwk-bench-busy", false,
                                             platform::ObjectScope::Service, &error);
    if (!quiet || !busy) {
        state.SkipWithError("cannot create the events");
        return;
    }
    // Kept for the whole benchmark, so `busy` stays watched while the writer runs.
    const auto watched = busy->WatchChanges();
    std::atomic<bool> stop{false};
    // Sets `busy` in a tight loop until `stop`.
    std::thread writer([&busy, &stop] {
        while (!stop)
            busy->Set();
    });
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        timespec cpu_start{};
        timespec cpu_end{};
        // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, not the writer's.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
        const auto wall_start = std::chrono::steady_clock::now();
        // `quiet` is never set, so this returns only after its 100 timeout.
        quiet->Wait(100);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
        wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        // Seconds and nanoseconds are summed separately, so a negative nanosecond part still gives
        // the right result: from 1.9 s to 2.1 s is 1 + (−0.8) = 0.2 s.
        cpu += static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) +
               static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e9;
    }
    stop = true;
    writer.join();
    // The waiter's CPU time over wall time: 0.01 s of CPU over 2 s of waiting gives 0.005.
    state.counters["waiter_cpu"] = wall > 0 ? cpu / wall : 0;
}
// Twenty waits of about 100 each, timed by the wall clock.
BENCHMARK(BM_WaitBesideAnObjectWrittenWithoutPause)->Iterations(20)->UseRealTime();

void BM_PipeRoundTrip(benchmark::State& state) {
    platform::ErrorCode error = 0;
    auto server = platform::PipeServer::Listen(kPipe, &error);
    if (!server) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread serving([&server] {
        platform::ErrorCode e = 0;
        const std::vector<uint8_t> reply(kReplySize, 'r');
        // Serves until Accept returns nothing, which Stop below brings about; each connection gets
        // one request read and one reply.
        while (auto connection = server->Accept(&e)) {
            uint8_t kind = 0;
            common::MessageId failed = 0;
            if (common::ReadPipeMessage(*connection, &kind, &failed))
                common::WritePipeMessage(*connection, reply, &failed);
        }
    });
    const std::vector<uint8_t> request(kRequestSize, 'q');
    for (auto _ : state) {
        // A new connection each iteration, as in the bare-socket exchange; the connect timeout is
        // 5000.
        auto connection = platform::PipeConnector::Connect(kPipe, 5000, &error);
        uint8_t kind = 0;
        common::MessageId failed = 0;
        if (!connection || !common::WritePipeMessage(*connection, request, &failed) ||
            !common::ReadPipeMessage(*connection, &kind, &failed)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    // Stop must come before join, or the serving thread would stay in Accept.
    server->Stop();
    serving.join();
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

// read may return fewer bytes than asked, so it loops; end of stream (0) or an error gives false.
bool ReadFull(int fd, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, data + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The same exchange with nothing but blocking socket calls.
void BM_BareSocketRoundTrip(benchmark::State& state) {
    const std::string path = (platform::PipeFolder() / "bare-socket").string();
    std::filesystem::create_directories(platform::PipeFolder());
    // Removes a socket file left by an earlier run, which would make bind fail.
    unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size − 1 characters are copied into the zeroed address, so sun_path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::atomic<bool> done{false};
    std::thread serving([&] {
        // Sized as header plus payload, the same byte counts as the pipe frames.
        std::vector<char> request(kHeader + kRequestSize);
        const std::vector<char> reply(kHeader + kReplySize, 'r');
        for (;;) {
            int client = accept(listener, nullptr, nullptr);
            // `done` is read after accept returns, so the wake-up connection below ends the loop.
            if (client < 0 || done)
                break;
            if (ReadFull(client, request.data(), request.size()))
                send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    });
    const std::vector<char> request(kHeader + kRequestSize, 'q');
    std::vector<char> reply(kHeader + kReplySize);
    for (auto _ : state) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size()) ||
            !ReadFull(fd, reply.data(), reply.size())) {
            state.SkipWithError("round trip failed");
            close(fd);
            break;
        }
        close(fd);
    }
    done = true;
    // This connection unblocks the serving thread's accept so it can see `done` and exit.
    int wake = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(wake);
    serving.join();
    close(listener);
    unlink(path.c_str());
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

}  // namespace

// Everything runs in a private root that goes at the end, on tmpfs where the machine has it,
// as <root>/run is in production.
int main(int argc, char** argv) {
    // /dev/shm is tmpfs where present; /tmp is used otherwise.
    std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    root += "/stwk-bench-XXXXXX";
    // mkdtemp replaces XXXXXX in place through the string's writable buffer.
    if (mkdtemp(root.data()) == nullptr)
        return 1;
    // Set before any benchmark runs, so every benchmark resolves its platform paths under this
    // folder.
    setenv("STELLWICK_ROOT", root.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing.
    std::filesystem::remove_all(root, ec);
    return 0;
}
