// The library's one export: the window's program start, which the service calls for
// "/STANDALONE" once it holds the single-instance mutex.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QSocketNotifier>

#include "platform/unique_fd.h"
#include "service/standalone/standalone_api.h"
#include "service/standalone/standalone_window.h"

namespace {

// Qt ends the process when it finds no display; say so and stay in control instead.
bool DisplayChosen() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// SIGTERM (a shutdown, the end of the session, a run without a desktop) and SIGINT act as Quit.
// They are blocked before Qt or the service body start a thread, and read on the window's thread.
platform::UniqueFd QuitSignals() {
    sigset_t quit_set;
    sigemptyset(&quit_set);
    sigaddset(&quit_set, SIGTERM);
    sigaddset(&quit_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quit_set, nullptr);
    return platform::UniqueFd(signalfd(-1, &quit_set, SFD_CLOEXEC | SFD_NONBLOCK));
}

int32_t StartStandalone(const StwkStandaloneService& service) {
    if (!DisplayChosen()) {
        std::fputs(
            "stellsvc: no display for the stand-alone window (set DISPLAY, or "
            "QT_QPA_PLATFORM=offscreen to run without one)\n",
            stderr);
        return 1;
    }
    const platform::UniqueFd quit_signals = QuitSignals();
    if (!quit_signals.ok()) {
        std::perror("stellsvc: signalfd");
        return 1;
    }
    char program[] = "stellsvc";
    char* argv[] = {program, nullptr};
    int argc = 1;
    QApplication application(argc, argv);

    standalone::StandaloneWindow window(service);
    QSocketNotifier signal_notifier(quit_signals.get(), QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, &window, [&] {
        signalfd_siginfo info;
        while (read(quit_signals.get(), &info, sizeof(info)) == sizeof(info)) {
        }
        window.Quit();
    });
    // The session manager's warning that the session ends.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                     [&window] { window.Quit(); });
    window.StartService();
    window.exec();
    return window.service_status().value_or(1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t StartStandalone(
    const StwkStandaloneService* service) {
    if (service == nullptr)
        return 1;
    try {
        return StartStandalone(*service);
    } catch (...) {
        return 1;
    }
}
