// A stand-in service: reports its status, becomes ready after --ready-after-ms, and on SIGTERM
// reports that it stops and ends --stop-after-ms later.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/services/service_notifier.h"

int main(int argc, char** argv) {
    long ready_after = 0;
    long stop_after = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ready-after-ms")
            ready_after = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--stop-after-ms")
            stop_after = std::strtol(argv[i + 1], nullptr, 10);
    }
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    platform::NotifyStatus(u"Starting.");
    std::this_thread::sleep_for(std::chrono::milliseconds(ready_after));
    platform::NotifyReady();
    int signal_number = 0;
    sigwait(&term, &signal_number);
    platform::NotifyStopping(30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(stop_after));
    return 0;
}
