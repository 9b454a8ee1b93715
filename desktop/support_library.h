#pragma once

#include <map>
#include <optional>
#include <string>

#include <QString>

#include "platform/shared_library.h"

// A front end's support library: opened by its file name at the first call (the dynamic
// loader's search, so a program finds the copy beside it) and each function bound by name at
// its first use. A library or a function that is missing ends the program there: the reason goes
// to standard error and into a box, and the process exits with kMissingSupportExitCode.
namespace desktop {

inline constexpr int kMissingSupportExitCode = 3;

class SupportLibrary {
  public:
    // `program` names the program in the box that reports a missing piece.
    SupportLibrary(std::string file_name, QString program);
    ~SupportLibrary();
    SupportLibrary(const SupportLibrary&) = delete;
    SupportLibrary& operator=(const SupportLibrary&) = delete;

    // The function's address; never null (the program ends instead).
    void* Function(const char* name);

  private:
    [[noreturn]] void Missing(const QString& why) const;

    std::string file_name_;
    QString program_;
    std::optional<platform::SharedLibrary> library_;
    std::map<std::string, void*, std::less<>> functions_;
};

}  // namespace desktop
