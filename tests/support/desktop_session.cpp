/*
 * Runs a headless X desktop for tests: Xvfb and trayer run as child processes, and every query or
 * input goes through xdotool, xwininfo or import. Start must succeed first. It reads the display
 * number from Xvfb's output and exports DISPLAY, so each later RunCommand reaches that display.
 * Then it waits for trayer's window. Window waits poll every kPollPause until their limit.
 */
#include "tests/support/desktop_session.h"

#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <thread>

namespace stwtest {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;
constexpr auto kPollPause = 100ms;

// Empty lines are dropped, so the trailing newline of a tool's output yields no empty id.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The display number Xvfb writes to its -displayfd once it accepts clients.
std::optional<std::string> DisplayNumberIn(const std::string& output) {
    for (const auto& line : Lines(output)) {
        // The first line made only of digits is taken, e.g. "1" becomes display ":1"; any other
        // line Xvfb prints is skipped.
        if (line.find_first_not_of("0123456789") == std::string::npos)
            return line;
    }
    return std::nullopt;
}

std::optional<WindowGeometry> ParseGeometry(const std::string& xwininfo) {
    WindowGeometry g;
    int found = 0;
    for (const auto& line : Lines(xwininfo)) {
        // Reads the integer after key on this line; atoi skips the space after the colon, so "
        // Width: 300" gives 300.
        const auto value = [&line](const char* key, int* out) {
            const auto at = line.find(key);
            if (at == std::string::npos)
                return false;
            *out = std::atoi(line.c_str() + at + std::string(key).size());
            return true;
        };
        found += value("Absolute upper-left X:", &g.x);
        found += value("Absolute upper-left Y:", &g.y);
        found += value("Width:", &g.width);
        found += value("Height:", &g.height);
    }
    // Each key adds one per line it is found on; any total other than four gives nullopt.
    return found == 4 ? std::optional(g) : std::nullopt;
}

}  // namespace

// The tray host goes first, before the display it draws on.
DesktopSession::~DesktopSession() {
    trayer_.Kill();
    xvfb_.Kill();
}

bool DesktopSession::Start(std::string* why) {
    const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight);
    // -displayfd 1 makes Xvfb choose a display and print its number to the captured output; -ac
    // turns off access control so other local users can connect.
    if (!xvfb_.Start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-ac"})) {
        *why = "Xvfb cannot be started";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    std::optional<std::string> number;
    // Reads what arrives in slices (the needle never comes), until a line holds the number.
    while (!(number = DisplayNumberIn(xvfb_.output())) && std::chrono::steady_clock::now() < end)
        xvfb_.WaitForOutput("\x01", 200ms);
    if (!number) {
        *why = "Xvfb gave no display: " + xvfb_.output();
        return false;
    }
    display_ = ":" + *number;
    // Set in this process so trayer and each xdotool, xwininfo and import run use the new display.
    setenv("DISPLAY", display_.c_str(), 1);
    return StartTrayHost(why);
}

bool DesktopSession::StartTrayHost(std::string* why) {
    if (!trayer_.Start({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                        "--height", "24", "--SetDockType", "true", "--transparent", "false",
                        "--tint", "0x808080"})) {
        *why = "trayer cannot be started";
        return false;
    }
    // The tray is ready once its window is on the screen.
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        // Non-empty output means xdotool listed at least one visible trayer window id.
        if (!RunCommand({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).out.empty())
            return true;
        std::this_thread::sleep_for(kPollPause);
    }
    *why = "trayer showed no window: " + trayer_.output();
    return false;
}

bool DesktopSession::RestartTrayHost() {
    // The old instance is killed and reaped before the new one starts; the failure reason is
    // discarded.
    trayer_.Kill();
    std::string why;
    return StartTrayHost(&why);
}

std::vector<std::string> DesktopSession::FindWindows(const std::string& name) const {
    return Lines(RunCommand({"xdotool", "search", "--onlyvisible", "--name", name}).out);
}

std::optional<std::string> DesktopSession::WaitForWindow(const std::string& name,
                                                         std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // A do-while, so even a zero limit searches once.
    do {
        auto found = FindWindows(name);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(kPollPause);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

bool DesktopSession::WaitForNoWindow(const std::string& name,
                                     std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (FindWindows(name).empty())
            return true;
        std::this_thread::sleep_for(kPollPause);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::optional<WindowGeometry> DesktopSession::Geometry(const std::string& window) const {
    return ParseGeometry(RunCommand({"xwininfo", "-id", window}).out);
}

std::optional<WindowGeometry> DesktopSession::WaitForTrayIcons(
    int icons, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        // The panel grows by one icon's width for each icon docked in it.
        for (const auto& window :
             Lines(RunCommand({"xdotool", "search", "--onlyvisible", "--class", "trayer"}).out)) {
            auto geometry = Geometry(window);
            if (geometry && geometry->height == kTrayIconSize &&
                geometry->width >= icons * kTrayIconMinWidth)
                return geometry;
        }
        std::this_thread::sleep_for(kPollPause);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::pair<int, int> DesktopSession::LastTrayIcon(const WindowGeometry& tray) {
    // Half an icon in from the right edge and down from the top: a panel at x=1000, y=1000, width
    // 66 gives (1054, 1012).
    return {tray.x + tray.width - kTrayIconSize / 2, tray.y + kTrayIconSize / 2};
}

void DesktopSession::Click(int x, int y, int button) const {
    // --sync makes xdotool wait until the pointer has arrived before clicking.
    RunCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                std::to_string(button)});
}

void DesktopSession::DoubleClick(int x, int y) const {
    RunCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                "--repeat", "2", "--delay", "80", "1"});
}

void DesktopSession::Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    RunCommand(argv);
}

void DesktopSession::KeysTo(const std::string& window, const std::vector<std::string>& keys) const {
    // --sync waits until the focus has moved, so the keys do not go to the window that had it
    // before.
    RunCommand({"xdotool", "windowfocus", "--sync", window});
    Keys(keys);
}

bool DesktopSession::Screenshot(const std::filesystem::path& png, const std::string& window) const {
    return RunCommand({"import", "-window", window, png.string()}).exit_code == 0;
}

std::filesystem::path ScreenshotDir() {
    const std::filesystem::path dir = std::filesystem::path(STWK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::string> InNewSession(const TestUser& user, const std::vector<std::string>& argv) {
    const std::string uid = std::to_string(user.uid);
    const std::string gid = std::to_string(user.gid);
    // The root shell writes uid to /proc/self/loginuid to open a new audit session, then execs
    // setpriv with the user's ids and no supplementary groups; "sh" fills $0 so "$@" is argv
    // unchanged.
    std::vector<std::string> wrapped{"/bin/sh", "-c",
                                     "echo " + uid +
                                         " > /proc/self/loginuid && exec setpriv --reuid=" + uid +
                                         " --regid=" + gid + " --clear-groups -- \"$@\"",
                                     "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool NewSessionsAvailable() {
    return RunningAsRoot() &&
           RunCommand({"/bin/sh", "-c", "echo 0 > /proc/self/loginuid && cat /proc/self/sessionid"})
                   .exit_code == 0;
}

}  // namespace stwtest
