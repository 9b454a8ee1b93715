/*
 * Creates and removes a per-test STELLWICK_ROOT folder, and reads and writes whole files. The
 * constructor makes a unique folder under the system temp directory, remembers any earlier
 * STELLWICK_ROOT and exports the new one. For a caller that is not root it also makes that user's
 * home inside the folder. The destructor restores or unsets the variable and deletes the tree.
 */
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace stwtest {

TempRoot::TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stwk-root-XXXXXX").string();
    // When mkdtemp fails, path_ stays empty and the environment is left untouched, so the
    // destructor skips the removal.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = pattern;
    // Other test users must be able to reach their homes below the root.
    chmod(path_.c_str(), 0755);
    if (const char* old = std::getenv("STELLWICK_ROOT")) {
        previous_ = old;
        had_previous_ = true;
    }
    setenv("STELLWICK_ROOT", path_.c_str(), 1);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // Root gets no home. Otherwise the passwd home is re-rooted: /home/alice becomes
    // <root>/home/alice. Errors are ignored.
    if (geteuid() != 0 && getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
        std::error_code ignored;
        std::filesystem::create_directories(
            path_ / std::filesystem::path(entry.pw_dir).relative_path(), ignored);
    }
}

TempRoot::~TempRoot() {
    if (had_previous_) {
        setenv("STELLWICK_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("STELLWICK_ROOT");
    }
    // Setting STWK_KEEP_ROOT leaves the tree in place. Removal errors are swallowed.
    if (!path_.empty() && std::getenv("STWK_KEEP_ROOT") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns from this void function on failure. An earlier create_directories error
    // shows up only through this check.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace stwtest
