#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "console/main_window.h"
#include "tests/console/double/stellcon_double.h"
#include "tests/support/box_watcher.h"
#include "tests/support/temp_root.h"

// The console's main window against the support library's test double (the console asks for it by
// name and finds it loaded already): the fixture file says what the library starts with, its
// state file what the working copy and each scope hold since.
namespace console_test {

inline constexpr char kAccount[] = "tester";

// An administrator's scope that applies as it is loaded: numbers in range, the folders of the
// scope's own.
inline constexpr char kPlainScope[] = R"(result IsAdmin 1
value GetSocketTimeout 30000
value GetMaxCacheLife 600
value GetMaxLogSize 1024
text GetUserHomeLogDir /home/tester/logs
value GetUseUserHomeForLogging 1
text GetUserHomeCRLDir /home/tester/crl
value GetUseUserHomeForCRLs 1
)";

class ConsoleWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        // Loaded by its path before the console asks for its name, which the loader then finds
        // among the loaded libraries: a loader wrapped by the sanitizers would look the name up
        // without this program's run path.
        static void* const double_library = dlopen(STELLCON_DOUBLE_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(double_library, nullptr) << dlerror();
        folder_ = root_ / "console";
        std::filesystem::create_directories(folder_);
        previous_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        setenv("STELLCON_DOUBLE_LOG", (folder_ / "calls.log").c_str(), 1);
        setenv("STELLCON_DOUBLE_FIXTURE", (folder_ / "fixture.txt").c_str(), 1);
        setenv("STELLCON_DOUBLE_STATE", (folder_ / "state.txt").c_str(), 1);
        Fixture("");
    }
    void TearDown() override {
        if (window_)
            window_->close();
        window_.reset();
        std::filesystem::current_path(previous_folder_);
    }

    // What the library starts from now on (the double forgets the changes calls made to the
    // last one).
    void Fixture(const std::string& text) {
        fixture_ = text;
        stwtest::WriteFileBytes(folder_ / "fixture.txt", text);
        std::filesystem::remove(folder_ / "state.txt");
    }

    // What the library holds: the working copy, and each scope's stored settings.
    stellcon_double::State Library() const {
        const auto file = folder_ / "state.txt";
        if (!std::filesystem::exists(file))
            return stellcon_double::State::From(stellcon_double::ParseFixture(fixture_));
        return stellcon_double::ParseState(stwtest::ReadFileBytes(file));
    }
    stellcon_double::ScopeSettings Working() const { return Library().working; }
    stellcon_double::ScopeSettings Stored(const char* scope) const {
        return Library().stored.at(scope);
    }

    // The arguments of each call of `function` so far, in order, as the double logs them: what
    // the library was asked by the calls that change nothing.
    std::vector<std::string> CallsTo(const std::string& function) const {
        std::vector<std::string> arguments;
        const std::string text = stwtest::ReadFileBytes(folder_ / "calls.log");
        const std::string start = function + "(";
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (line.rfind(start, 0) == 0 && line.back() == ')')
                arguments.push_back(line.substr(start.size(), line.size() - start.size() - 1));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return arguments;
    }

    // Starts a window as the program does; shown when it started.
    bool Start(const char* command_line = "", std::optional<QString> account = kAccount) {
        window_ = std::make_unique<console::MainWindow>(QString::fromLatin1(command_line),
                                                        std::move(account));
        if (!window_->Start())
            return false;
        window_->show();
        return QTest::qWaitForWindowExposed(window_.get());
    }

    console::MainWindow& window() { return *window_; }

    template <class Widget>
    Widget* Find(const char* name) {
        auto* found = window_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Clicks a control where a person does: the check mark's side of a box, inside a button.
    void Click(const char* name) {
        QWidget* control = Find<QWidget>(name);
        QTest::mouseClick(control, Qt::LeftButton, {},
                          QPoint(std::min(8, control->width() / 2), control->height() / 2));
    }
    // Brings the tab to the front first.
    void ClickOn(console::TabIndex tab, const char* name) {
        window_->tbMain->setCurrentIndex(tab);
        Click(name);
    }

    stwtest::TempRoot root_;
    std::filesystem::path folder_;
    std::string fixture_;
    std::filesystem::path previous_folder_;
    std::unique_ptr<console::MainWindow> window_;
};

}  // namespace console_test
