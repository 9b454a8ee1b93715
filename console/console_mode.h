#pragma once

#include <QString>

// The console's modes and scopes: which edition it edits (the server's system user, the
// desktop's users, or both), how each mode dresses the window, and the scope entries.
namespace console {

// The tabs of tbMain, by index.
enum TabIndex : int {
    kTabGeneral = 0,
    kTabResponders = 1,
    kTabTrust = 2,
    kTabTiming = 3,
    kTabNotification = 4,
    kTabLogging = 5,
    kTabCRLCache = 6,
    kTabAbout = 7,
};

struct Editions {
    bool server = false;
    bool desktop = false;
    bool operator==(const Editions&) const = default;
};

// "/DRAVE" and "/DESKTOP" anywhere in the command line, in any case; neither, or both, is both
// editions.
Editions EditionsFromCommandLine(const QString& command_line);

enum class ConsoleMode { kServerOnly, kDesktopOnly, kFull };

ConsoleMode ModeOf(Editions editions);

struct ModeLayout {
    const char* title;
    // Pictures in the working folder, shown in place of the designed ones when they exist.
    const char* top_picture;
    const char* splash_picture;
    bool notification_tab;
    bool crl_cache_tab;
};

ModeLayout LayoutOf(ConsoleMode mode);

inline constexpr char kDebugTitle[] = "Tallowmere Stellwick (Debug)";
inline constexpr char kServerScopeLabel[] = "Dravewell Settings";
// In the working folder, for an administrator: the installer export is offered.
inline constexpr char kInstallerTemplate[] = "Stellwick Settings.ms_";

// The settings a scope entry edits. Entries carry their scope beside their text, so a user whose
// account is named like another scope still edits their own settings.
enum class Scope { kCurrentUser, kDefault, kSystemUser };

inline constexpr char kSystemUserEntry[] = "System User";
inline constexpr char kDefaultEntry[] = "Default";
inline constexpr char kCurrentUserFallback[] = "Current User";

// The current user's entry: the account name, or "Current User" when it is empty.
QString CurrentUserEntry(const QString& account_name);

}  // namespace console
