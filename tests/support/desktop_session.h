#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_users.h"

// A desktop for black-box tests of windows: a private X display (Xvfb) with a real tray host
// (trayer) on it, and the tools a person's hands stand in for (xdotool, xwininfo, import).
namespace stwtest {

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int center_x() const { return x + width / 2; }
    int center_y() const { return y + height / 2; }
};

class DesktopSession {
  public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;
    static constexpr int kTrayIconSize = 24;
    // trayer lays icons side by side, each at least this wide.
    static constexpr int kTrayIconMinWidth = 22;

    DesktopSession() = default;
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Starts the display (open to every local user) and the tray host, and points DISPLAY of
    // this process, and so of its children, at it. False with the reason when a piece is missing.
    bool Start(std::string* why);
    const std::string& display() const { return display_; }

    // Kills the tray host and starts a new one, as a desktop shell restart does.
    bool RestartTrayHost();

    // Ids of the shown windows whose name matches the regular expression.
    std::vector<std::string> FindWindows(const std::string& name) const;
    // Waits until such a window is there; its id.
    std::optional<std::string> WaitForWindow(const std::string& name,
                                             std::chrono::milliseconds limit) const;
    bool WaitForNoWindow(const std::string& name, std::chrono::milliseconds limit) const;
    std::optional<WindowGeometry> Geometry(const std::string& window) const;
    // The tray host's panel once it holds `icons` icons.
    std::optional<WindowGeometry> WaitForTrayIcons(int icons,
                                                   std::chrono::milliseconds limit) const;
    // The middle of the rightmost icon of the panel.
    static std::pair<int, int> LastTrayIcon(const WindowGeometry& tray);

    void Click(int x, int y, int button) const;
    void DoubleClick(int x, int y) const;
    // Keys as xdotool names them ("Return", "Escape", "Up"), to whatever has the keyboard.
    void Keys(const std::vector<std::string>& keys) const;
    // Gives the window the keyboard, then presses the keys there.
    void KeysTo(const std::string& window, const std::vector<std::string>& keys) const;
    // The whole screen, or one window, as a PNG.
    bool Screenshot(const std::filesystem::path& png, const std::string& window = "root") const;

  private:
    bool StartTrayHost(std::string* why);

    ChildProcess xvfb_;
    ChildProcess trayer_;
    std::string display_;
};

// <build>/screenshots, made when missing: where tests put what a person should look at.
std::filesystem::path ScreenshotDir();

// argv run as `user` in an audit session of its own (a new terminal-services session id), by a
// root shell that sets the login uid first. Needs root and an audit-capable kernel.
std::vector<std::string> InNewSession(const TestUser& user, const std::vector<std::string>& argv);
// Whether InNewSession works here.
bool NewSessionsAvailable();

}  // namespace stwtest
