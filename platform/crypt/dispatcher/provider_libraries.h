#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/crypt/crypt_error.h"
#include "platform/crypt/revocation_api.h"

namespace platform::crypt {

// Provider libraries of one process: each is loaded once and stays loaded while this object
// lives (a provider may still be running on another thread). They are unloaded with it, when the
// program unloads the dispatcher, unless a call is still inside one: a program that ends while
// another thread waits on a provider must not pull the code from under that thread.
class ProviderLibraries {
  public:
    // Marks a call into a provider for as long as it lives.
    class Call {
      public:
        explicit Call(ProviderLibraries& libraries) : libraries_(libraries) {
            libraries_.calls_.fetch_add(1);
        }
        ~Call() { libraries_.calls_.fetch_sub(1); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        ProviderLibraries& libraries_;
    };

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
    std::atomic<int> calls_{0};
};

}  // namespace platform::crypt
