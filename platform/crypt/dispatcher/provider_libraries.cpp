/*
 * Loads revocation provider libraries after checking the file's type, owner and mode, and keeps
 * each open with its CertDllVerifyRevocation entry, under the path it was asked for. Call objects
 * count threads inside a provider, and the destructor closes the libraries only when that count is
 * zero.
 */
#include "platform/crypt/dispatcher/provider_libraries.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::crypt {
namespace {

constexpr ErrorCode kErrorProcNotFound = 127;
constexpr ErrorCode kErrorBadExeFormat = 193;
constexpr char kEntryName[] = "CertDllVerifyRevocation";

ErrorCode CheckSafeToLoad(const std::filesystem::path& library) {
    struct stat st {};
    // stat follows symlinks, so the checks apply to the file a link points at.
    if (stat(library.c_str(), &st) != 0)
        return FromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return kErrorAccessDenied;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return kErrorAccessDenied;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return kErrorAccessDenied;
    return kErrorSuccess;
}

}  // namespace

ProviderLibraries::~ProviderLibraries() {
    if (calls_.load() != 0)
        return;
    for (auto& [path, library] : loaded_)
        dlclose(library.handle);
}

Result<PFN_CERT_DLL_VERIFY_REVOCATION> ProviderLibraries::Load(
    const std::filesystem::path& library) {
    using R = Result<PFN_CERT_DLL_VERIFY_REVOCATION>;
    std::lock_guard lock(mutex_);
    auto found = loaded_.find(library);
    // A kept library is returned without checking its file again; failed loads are not kept and
    // are retried each time.
    if (found != loaded_.end())
        return found->second.entry;
    ErrorCode error = CheckSafeToLoad(library);
    if (error != kErrorSuccess)
        return R::Fail(error);
    // RTLD_NOW makes unresolved symbols fail here rather than during a call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return R::Fail(kErrorBadExeFormat);
    void* entry = dlsym(handle, kEntryName);
    if (entry == nullptr) {
        dlclose(handle);
        return R::Fail(kErrorProcNotFound);
    }
    auto fn = reinterpret_cast<PFN_CERT_DLL_VERIFY_REVOCATION>(entry);
    loaded_.emplace(library, Loaded{handle, fn});
    return fn;
}

}  // namespace platform::crypt
