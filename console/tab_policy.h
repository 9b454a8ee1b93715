#pragma once

#include <span>

// The tab policy: the library decides by a tab's name whether that tab's controls may be used
// (IsTabEnabledA); the console disables the controls of every tab it refuses. "About" is never
// asked.
namespace console {

inline constexpr char kPolicyGeneral[] = "General";
inline constexpr char kPolicyResponders[] = "Responders";
inline constexpr char kPolicyTrust[] = "Trust";
inline constexpr char kPolicyTiming[] = "Timing";
inline constexpr char kPolicyNotification[] = "Notification";
inline constexpr char kPolicyLogging[] = "Logging";
inline constexpr char kPolicyCRLCache[] = "CRLCache";

struct TabPolicyRow {
    const char* tab;
    std::span<const char* const> controls;  // object names
};

// In the order the tabs are asked.
std::span<const TabPolicyRow> TabPolicy();

}  // namespace console
