#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "console/main_window.h"
#include "tests/console/call_log.h"
#include "tests/support/box_watcher.h"
#include "tests/support/temp_root.h"

// The console's main window against the support library's test double (the console asks for it by
// name and finds it loaded already): the fixture file says what the double answers, its call log
// shows what the window asked.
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
        Fixture("");
    }
    void TearDown() override {
        if (window_)
            window_->close();
        window_.reset();
        std::filesystem::current_path(previous_folder_);
    }

    // What the double answers from now on (it forgets the changes calls made to the last one).
    void Fixture(const std::string& text) {
        stwtest::WriteFileBytes(folder_ / "fixture.txt", text);
    }

    std::vector<std::string> Calls() const {
        return SplitLines(stwtest::ReadFileBytes(folder_ / "calls.log"));
    }
    size_t Mark() const { return Calls().size(); }
    std::vector<std::string> CallsSince(size_t mark) const {
        const auto calls = Calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(mark, calls.size())),
                calls.end()};
    }

    // Starts a window as the program does; shown when it started.
    bool Start(const char* command_line = "", const char* account = kAccount) {
        window_ = std::make_unique<console::MainWindow>(QString::fromLatin1(command_line),
                                                        QString::fromLatin1(account));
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
    std::filesystem::path previous_folder_;
    std::unique_ptr<console::MainWindow> window_;
};

}  // namespace console_test
