/*
 * Maps the monitor's icon numbers to PNG files in the Qt resource bundle, and a notification type
 * to its status icon number by way of the history list's icon index. Each lookup first makes sure
 * the bundle is registered.
 */
#include "monitor/monitor_icons.h"

#include <QString>

#include "monitor/history_list.h"

// The resources live in a static library: they are registered on first use.
static void RegisterMonitorResources() {
    // A function-local static runs Q_INIT_RESOURCE once, on the first call, and C++ makes that
    // first initialization thread-safe.
    static const bool registered = [] {
        Q_INIT_RESOURCE(monitor);
        return true;
    }();
    (void)registered;
}

namespace monitor {

QIcon MonitorIcon(int id) {
    RegisterMonitorResources();
    const char* file = nullptr;
    switch (id) {
        case kIconNormal:
            file = "tray-normal";
            break;
        case kIconOff:
            file = "tray-off";
            break;
        case kIconError:
            file = "tray-error";
            break;
        case kIconStatusError:
            file = "status-error";
            break;
        case kIconStatusGood:
            file = "status-good";
            break;
        case kIconStatusRevoked:
            file = "status-revoked";
            break;
        case kIconStatusUnknown:
            file = "status-unknown";
            break;
        // An unknown number returns a null QIcon without building a path.
        default:
            return {};
    }
    // For example kIconOff gives ":/monitor/icons/tray-off.png".
    return QIcon(QStringLiteral(":/monitor/icons/%1.png").arg(QLatin1String(file)));
}

int StatusIconOf(uint32_t type) {
    switch (HistoryIconIndex(type)) {
        case common::kNotifyGood:
            return kIconStatusGood;
        case common::kNotifyRevoked:
            return kIconStatusRevoked;
        case common::kNotifyError:
            return kIconStatusError;
        // Any other history index falls to the unknown status icon.
        default:
            return kIconStatusUnknown;
    }
}

}  // namespace monitor
