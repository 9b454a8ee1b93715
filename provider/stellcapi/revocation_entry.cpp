#include "provider/stellcapi/revocation_entry.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/channels/revocation_messages.h"
#include "common/channels/service_names.h"
#include "common/helpers/folder_helpers.h"
#include "common/helpers/user_helpers.h"
#include "common/names/kernel_object_names.h"
#include "common/settings/settings_log.h"
#include "platform/crypt/crypt_error.h"
#include "platform/identity.h"
#include "platform/objects/named_objects.h"
#include "platform/pipes/pipe_connector.h"
#include "platform/process_handle.h"
#include "platform/text.h"
#include "provider/stellcapi/issuer_search.h"
#include "provider/stellcapi/message_ids.h"
#include "provider/stellcapi/revocation_exchange.h"
#include "provider/stellcapi/session_id.h"

namespace provider {
namespace {

// A block too small to be usable still gets dwError when that member lies within it.
void SetErrorWithinSize(CERT_REVOCATION_STATUS* status, DWORD error) {
    if (status->cbSize >= offsetof(CERT_REVOCATION_STATUS, dwError) + sizeof(status->dwError))
        status->dwError = error;
}

// The record's name, copied; none when there is none or it has no end within the limit.
std::optional<std::u16string> CopyUserName(LPCWSTR name) {
    if (name == nullptr)
        return std::nullopt;
    for (size_t length = 0; length <= kMaxUserNameChars; ++length) {
        if (name[length] == u'\0')
            return length == 0 ? std::nullopt : std::optional(std::u16string(name, length));
    }
    return std::nullopt;
}

// Whether the service's channel takes a connection at once; the connection is closed unused.
bool ServiceListens() {
    const auto path = common::MakePipePath(common::kRevocationChannel);
    platform::ErrorCode error = platform::kErrorSuccess;
    return path && platform::PipeConnector::Connect(*path, 0, &error) != nullptr;
}

// The service holds its single-instance mutex for as long as it runs. Asked on every call of
// every thread, so the process keeps one presence check. When the mutex's file is not there at
// all, its folder may have been removed under a running service (which makes it again): the
// channel tells.
bool ServiceIsRunning() {
    static platform::MutexPresence service(
        common::MakeKernelObjectName(common::KernelObjectKind::Mutex, common::kServiceMutexBase,
                                     u"", common::kNoNumber),
        platform::kSystemUid);
    switch (service.Look()) {
        case platform::MutexPresence::State::kHeld:
            return true;
        case platform::MutexPresence::State::kNotHeld:
            return false;
        case platform::MutexPresence::State::kMissing:
            return ServiceListens();
    }
    return false;
}

// The calling account's profile folder, made when missing. The settings check has just looked
// the account up (`seen`, empty when it did not): its folder needs no second lookup.
std::optional<std::filesystem::path> CallersProfileFolder(const std::filesystem::path& seen) {
    if (seen.empty())
        return common::GetUserProfileDir();
    if (!common::CreateDirectoryTree(seen))
        return std::nullopt;
    return seen;
}

struct Caller {
    std::u16string user_name;
    DWORD count = 0;
    const PCCERT_CONTEXT* certificates = nullptr;
};

// The certificates and the user they are checked for. A type-42 record without a usable name
// is checked for the process's own user.
std::optional<Caller> IdentifyCaller(DWORD rev_type, DWORD count, void* contexts[]) {
    Caller caller;
    std::optional<std::u16string> named;
    if (rev_type == STWK_USER_REVOCATION_TYPE) {
        const auto* record = reinterpret_cast<const STWK_USER_REVOCATION_RECORD*>(contexts);
        if (record == nullptr)
            return std::nullopt;
        named = CopyUserName(record->pwszUserName);
        caller.count = record->cContext;
        caller.certificates = record->rgpContext;
    } else {
        caller.count = count;
        caller.certificates = reinterpret_cast<const PCCERT_CONTEXT*>(contexts);
    }
    caller.user_name = named ? *named : common::GetCurrentUserName();
    return caller;
}

}  // namespace

BOOL VerifyRevocation(CallerSettings& caller_settings, DWORD rev_type, DWORD count,
                      void* contexts[], DWORD flags, const CERT_REVOCATION_PARA* para,
                      CERT_REVOCATION_STATUS* status) {
    if (status == nullptr)
        return FALSE;
    // The caller's name, settings and profile each need the account: one look-up serves all.
    const platform::AccountLookupScope one_account_lookup;
    const bool usable = status->cbSize >= STWK_REVOCATION_STATUS_MIN_SIZE;
    if (usable)
        StwkPresetRevocationStatus(status, CRYPT_E_NO_REVOCATION_CHECK);

    const auto caller = IdentifyCaller(rev_type, count, contexts);
    if (!caller) {
        SetErrorWithinSize(status, E_INVALIDARG);
        return FALSE;
    }
    if (caller->user_name.empty())
        return FALSE;
    const bool system_user = common::IsSystemUser(caller->user_name);
    std::filesystem::path seen_profile;
    const std::shared_ptr<const settings::SettingsSnapshot> settings =
        caller_settings.Get(system_user, &seen_profile);
    if (!settings || !settings->GetEnableAgent())
        return FALSE;

    if (!ServiceIsRunning()) {
        if (usable && settings->GetTreatUnknownAsError()) {
            status->dwError = CRYPT_E_REVOKED;
            status->dwReason = 0;
        }
        return FALSE;
    }

    std::u16string profile_folder;
    if (system_user) {
        profile_folder = common::kSystemProfileFolder;
    } else {
        const auto folder = CallersProfileFolder(seen_profile);
        if (!folder || folder->empty()) {
            settings::LogWithSettings(*settings, msg::kClassError, msg::kNoProfileFolder);
            return FALSE;
        }
        profile_folder = platform::Utf8ToUtf16(folder->string());
    }

    if (!usable) {
        SetErrorWithinSize(status, E_INVALIDARG);
        settings::LogWithSettings(*settings, msg::kClassError, msg::kStatusTooSmall);
        return FALSE;
    }
    if (rev_type != CERT_CONTEXT_REVOCATION_TYPE && rev_type != STWK_USER_REVOCATION_TYPE)
        return FALSE;
    if (caller->count != 0 && caller->certificates == nullptr) {
        status->dwError = E_INVALIDARG;
        return FALSE;
    }

    settings::LogWithSettings(*settings, msg::kClassDebug, msg::kVerifyingCertificates,
                              static_cast<int32_t>(caller->count));
    const std::span<const PCCERT_CONTEXT> certificates(caller->certificates, caller->count);
    const settings::IRCertStorePtr ir_certs = settings->GetIRCerts();
    const auto process_id = static_cast<uint32_t>(platform::CurrentProcessId());
    const uint32_t session_id = GetProcessSessionId(process_id);
    for (DWORD i = 0; i < caller->count; ++i) {
        const auto subject = platform::crypt::Certificate::FromContext(certificates[i]);
        if (!subject) {
            status->dwIndex = i;
            status->dwError = E_INVALIDARG;
            status->dwReason = 0;
            return FALSE;
        }
        common::RevocationRequest request;
        request.user_name = caller->user_name;
        request.session_id = session_id;
        request.profile_folder = profile_folder;
        request.subject = *subject;
        request.issuer =
            FindIssuerCertificate(certificates, i, *subject, flags, para, ir_certs.get());
        request.caller_process_id = process_id;

        if (ExchangeRevocationRequest(request, status, *settings)) {
            if (status->dwError == 0)
                continue;
            status->dwIndex = i;
            return FALSE;
        }
        settings::LogWithSettings(*settings, msg::kClassError, msg::kValidationFailed);
        status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
        status->dwReason = 0;
        status->dwIndex = i;
        return FALSE;
    }
    return TRUE;
}

}  // namespace provider
