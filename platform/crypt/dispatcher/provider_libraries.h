#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/crypt/crypt_error.h"
#include "platform/crypt/revocation_api.h"

namespace platform::crypt {

// Provider libraries of one process: each is loaded once and stays loaded while this object
// lives (a provider may still be running on another thread); they are unloaded with it, when the
// program unloads the dispatcher, and no call can be running then.
class ProviderLibraries {
  public:
    ProviderLibraries() = default;
    ~ProviderLibraries();
    ProviderLibraries(const ProviderLibraries&) = delete;
    ProviderLibraries& operator=(const ProviderLibraries&) = delete;

    // The library's CertDllVerifyRevocation. The file must be a regular file owned by root or by
    // the process's effective user and writable by nobody else: it runs inside privileged
    // programs. Errors: 2 missing, 5 unsafe owner or mode, 127 no such export, 193 not loadable.
    Result<PFN_CERT_DLL_VERIFY_REVOCATION> Load(const std::filesystem::path& library);

  private:
    struct Loaded {
        void* handle = nullptr;
        PFN_CERT_DLL_VERIFY_REVOCATION entry = nullptr;
    };
    std::mutex mutex_;
    std::map<std::filesystem::path, Loaded> loaded_;
};

}  // namespace platform::crypt
