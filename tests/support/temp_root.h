#pragma once

#include <filesystem>
#include <string>

namespace stwtest {

// A private STELLWICK_ROOT for one test: created empty but for the home of the calling user when
// that is not root (where that user's settings and named objects live), exported to this process
// and its children, removed with everything below it at the end.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A path below the root ("var/lib/stellwick" -> <root>/var/lib/stellwick).
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
    std::string previous_;
    bool had_previous_ = false;
};

// Reads a whole file; an empty string when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
// Writes a whole file, creating parent folders; fails the test on error.
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace stwtest
