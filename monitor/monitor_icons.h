#pragma once

#include <cstdint>

#include <QIcon>

// The monitor's icons by their resource numbers.
namespace monitor {

inline constexpr int kIconNormal = 163;
inline constexpr int kIconOff = 164;
inline constexpr int kIconError = 166;
inline constexpr int kIconStatusError = 167;
inline constexpr int kIconStatusGood = 168;
inline constexpr int kIconStatusRevoked = 169;
inline constexpr int kIconStatusUnknown = 170;

// An empty icon for a number the monitor does not have.
QIcon MonitorIcon(int id);
// The status icon of a notification type (any unknown type shows the unknown icon).
int StatusIconOf(uint32_t type);

}  // namespace monitor
