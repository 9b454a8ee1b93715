/*
 * Runs one user's monitor from start to exit. Start takes the single-instance mutex named by user
 * and session, then creates the event mutex shared with the service and the presence mutex, loads
 * the user's settings and builds the controller. Run enters the Qt event loop and calls Finish
 * once the loop returns. Finish undoes everything in order, and the destructor calls it again if a
 * controller or an instance mutex is still held. A second Finish finds every member already reset.
 */
#include "monitor/monitor_app.h"

#include <QApplication>

#include "common/channels/notification_messages.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings.h"
#include "common/settings/settings_locations.h"
#include "desktop/message_boxes.h"
#include "monitor/message_ids.h"

namespace monitor {
namespace {

constexpr char16_t kInstanceMutexBase[] = u"monitor-mutex-";
constexpr char16_t kPresenceMutexBase[] = u"monitor-mutex";

// Abandoned counts as taken: this process then holds the mutex even though the previous holder
// ended without releasing it.
bool Taken(uint32_t wait) {
    return wait == platform::kWaitObject0 || wait == platform::kWaitAbandoned;
}

// Objects in the user's own namespace: no other user can make, hold or squat them and so block
// this user's monitor.
std::unique_ptr<platform::NamedMutex> UserMutex(const std::u16string& name) {
    // The error code is not read here; callers treat a null result as having no mutex.
    platform::ErrorCode error = platform::kErrorSuccess;
    return platform::NamedMutex::Create(name, false, platform::ObjectScope::User, &error);
}

}  // namespace

MonitorApp::MonitorApp(MonitorOptions options) : options_(std::move(options)) {}

MonitorApp::~MonitorApp() {
    // Run and Start's failure path already call Finish, which leaves both of these null, so this
    // only acts when Start succeeded and Run never finished.
    if (controller_ || instance_mutex_)
        Finish();
}

int MonitorApp::Run() {
    int exit_code = 0;
    if (!Start(&exit_code))
        return exit_code;
    exit_code = QApplication::exec();
    Finish();
    return exit_code;
}

bool MonitorApp::Start(int* exit_code) {
    identity_ = MonitorIdentity::OfProcess();
    // The event mutex name is derived from the pickup event name; if either name cannot be made,
    // event_mutex_ stays null and every later pickup fails to take it.
    if (const auto pickup =
            common::MakePickupEventName(identity_.user, static_cast<int>(identity_.session))) {
        if (const auto name = common::MakeEventMutexName(*pickup))
            event_mutex_ = UserMutex(*name);
    }

    instance_mutex_ = UserMutex(common::MakeKernelObjectName(common::KernelObjectKind::Mutex,
                                                             kInstanceMutexBase, identity_.user,
                                                             static_cast<int>(identity_.session)));
    // If another monitor releases the mutex within kInstanceWaitMs, this one still takes it and
    // goes on.
    instance_owned_ = instance_mutex_ && Taken(instance_mutex_->Wait(kInstanceWaitMs));
    if (!instance_owned_) {
        // Dropped without Release because this process never owned it; the exit code is 0 because
        // another instance is running.
        instance_mutex_.reset();
        desktop::ShowMessageBox(msg::kCaptionAlreadyRunning, msg::kAlreadyRunning,
                                stelltext::kMbOk | desktop::kMbIconInformation);
        *exit_code = 0;
        return false;
    }
    // Unlike the instance mutex, this one carries no user and no number in its name; it is held
    // until Finish resets it.
    presence_mutex_ = UserMutex(common::MakeKernelObjectName(
        common::KernelObjectKind::Mutex, kPresenceMutexBase, u"", common::kNoNumber));
    settings_ = settings::LoadCurrentUserSettings();

    MonitorControllerOptions controller_options = options_.controller;
    // With no on_end from the caller, the controller's end quits the Qt event loop with its code,
    // and Run then goes on to Finish.
    if (!controller_options.on_end)
        controller_options.on_end = [](int code) { QApplication::exit(code); };
    std::unique_ptr<TrayHost> tray = options_.make_tray ? options_.make_tray() : MakeSystemTray();
    controller_ =
        std::make_unique<MonitorController>(settings_, identity_, event_mutex_.get(), inbox_,
                                            std::move(tray), std::move(controller_options));
    // Settings are already loaded at this point, so this Finish sends Leave and releases the
    // instance mutex before the -1 exit code is returned.
    if (!controller_->Initialize()) {
        Finish();
        *exit_code = -1;
        return false;
    }
    return true;
}

void MonitorApp::Finish() {
    // The controller goes first because its destructor runs Exit, which stops every thread; after
    // that, nothing can append to the inbox once it has been emptied.
    controller_.reset();
    // What was picked up and never shown goes with the monitor.
    inbox_.TakeAll();
    // Leave is sent only when settings were loaded, because the command logs its failures through
    // them.
    if (settings_)
        SendMonitorCommand(common::kCommandLeave, kLeaveBudgetMs, *settings_);
    presence_mutex_.reset();
    // Release only happens for an owned mutex; instance_owned_ is false whenever the wait did not
    // take it.
    if (instance_mutex_ && instance_owned_)
        instance_mutex_->Release();
    instance_mutex_.reset();
    instance_owned_ = false;
    settings_.reset();
    event_mutex_.reset();
}

}  // namespace monitor
