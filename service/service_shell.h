#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/channels/service_names.h"
#include "common/ipc/pipe_host.h"
#include "common/names/event_worker.h"
#include "platform/services/service_control.h"
#include "service/connection_tracker.h"
#include "service/verification.h"

// The service body: start-up in order, the main loop that watches both channel listeners, and
// the stop order, with the status reports to the service manager.
namespace service {

inline constexpr auto kListenerCheckInterval = std::chrono::milliseconds(50);
// How often the main loop looks whether the files of the service's shared objects were removed;
// the provider reaches the service without them meanwhile.
inline constexpr auto kLostObjectsCheckInterval = std::chrono::milliseconds(250);
inline constexpr uint32_t kStopWaitHintMs = 30000;
// Connection threads still working at stop are waited for this long before the validation
// state they use is released.
inline constexpr auto kConnectionDrainLimit = std::chrono::seconds(20);

struct ShellHooks {
    std::function<int()> initialize_validation;  // 0 success
    std::function<void()> release_validation;
    CertificateValidator* validator = nullptr;
    // The CRL update thread; without these the service runs without it.
    std::function<bool()> start_crl_thread;
    std::function<void()> stop_crl_thread;
    // Stand-alone: each step text (a message id) goes here, on the body's thread, and the service
    // manager is told nothing.
    std::function<void(uint32_t id)> show_step_text;
};

enum class ServiceControlCode { kStop, kShutdown, kInterrogate };

class ServiceShell {
  public:
    explicit ServiceShell(ShellHooks hooks);
    ~ServiceShell();
    ServiceShell(const ServiceShell&) = delete;
    ServiceShell& operator=(const ServiceShell&) = delete;

    // Runs until stopped; the process's exit status: 0 after a normal stop, 1 after a fatal one.
    int RunService();
    // The service manager's request (SIGTERM is the stop control), or the stand-alone window's
    // Quit. Any thread; a stop asked before RunService starts is kept.
    void ServiceControlHandler(ServiceControlCode control);
    void StopServiceOnError(uint32_t id, std::u16string_view insert = {});
    void RefreshAllUserSettings();

    bool ended() const { return ended_; }
    // False when connection threads were still running at the end of the stop.
    bool drained() const { return drained_; }

  private:
    bool ReportServiceStatus(platform::ServiceState state, uint32_t exit_code, uint32_t hint_ms);
    void StatusText(uint32_t id);
    bool StartChannels();
    void StopOrder();
    void WakeMainLoop();
    void PutBackLostObjects();
    bool KeepRunning() const { return running_ && !stop_requested_; }

    ShellHooks hooks_;
    DecodedCertificates certificates_;
    VerificationEnvironment environment_;
    std::atomic<bool> running_{false};
    // Set by a stop control and never cleared: RunService setting running_ at its start cannot
    // undo a stop that came first.
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> ended_{true};
    std::atomic<bool> fatal_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    ConnectionTracker connections_;
    common::PipeHost revocation_host_;
    common::PipeHost notification_host_;
    std::unique_ptr<common::EventWorker> refresh_worker_;
    bool validation_ready_ = false;
    bool crl_thread_started_ = false;
    bool drained_ = true;
    // Objects that could not be put back were reported; said again only after they were.
    bool lost_objects_reported_ = false;
};

}  // namespace service
