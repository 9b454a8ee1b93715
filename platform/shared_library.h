#pragma once

#include <optional>
#include <string>

// A shared library loaded by path, and the functions taken from it by name.
namespace platform {

class SharedLibrary {
  public:
    // Loads the library with every symbol bound at once and none shared with later loads. A
    // path with a slash is taken as it is; a bare name (a system library) is searched for along
    // the loader's path. `keep_mapped` leaves it mapped after it is closed, for libraries
    // that cannot be unloaded safely (exit handlers of their own, Qt). On failure `why` gets the
    // loader's reason.
    static std::optional<SharedLibrary> Open(const std::string& path, bool keep_mapped,
                                             std::string* why);
    // The file that holds `address` in this process; none for an address outside any library.
    static std::optional<std::string> FileHolding(const void* address);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The named symbol's address, or nullptr.
    void* Symbol(const char* name) const;
    template <class Function>
    Function Take(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace platform
