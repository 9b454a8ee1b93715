#pragma once

#include <stdlib.h>

#include <string>

#include <QTest>
#include <QWidget>

#include "tests/support/child_process.h"

// For window tests that a desktop test runs as a given user: what the parent test hands over in
// the environment, and screenshots into the folder it named (STWK_SESSION_SHOTS).
namespace stwtest {

inline std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// An X window by id ("root": the whole screen), once what was drawn last has settled.
inline void SessionScreenshot(const std::string& window, const std::string& name) {
    constexpr int kSettleMs = 400;
    QTest::qWait(kSettleMs);
    RunCommand({"import", "-window", window, Env("STWK_SESSION_SHOTS") + "/" + name});
}

inline void SessionScreenshot(const QWidget& window, const std::string& name) {
    SessionScreenshot(std::to_string(window.winId()), name);
}

}  // namespace stwtest
