#include "setup/package_steps.h"

#include <string>
#include <vector>

#include "messages/event_source.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "setup/registry_cleanup.h"
#include "setup/report.h"

namespace setup {

using platform::ErrorCode;
namespace reg = platform::registry;

ErrorCode StartService() {
    auto control = platform::OpenServiceControl();
    return ReportFailure(
        "starting the service",
        platform::StartServiceAndWait(*control, platform::kServiceName, kServiceWaitMs));
}

ErrorCode StopService() {
    auto control = platform::OpenServiceControl();
    return ReportFailure(
        "stopping the service",
        platform::StopServiceAndWait(*control, platform::kServiceName, kServiceWaitMs));
}

namespace {

// Deletes `key` (when `delete_key`) and then each parent left empty, from the bottom up;
// missing keys are passed, and the first key that still holds something ends the walk.
ErrorCode PruneEmptyKeys(std::u16string key, bool delete_key) {
    while (!key.empty()) {
        const size_t slash = key.rfind(u'\\');
        const std::u16string parent = slash == std::u16string::npos ? u"" : key.substr(0, slash);
        const std::u16string name = slash == std::u16string::npos ? key : key.substr(slash + 1);
        reg::Key opened;
        if (reg::Key::Open(reg::Root::LocalMachine, key, reg::Access::Read, opened) ==
            platform::kErrorSuccess) {
            opened = reg::Key();
            if (!delete_key && !IsRegistryKeyEmpty(reg::Root::LocalMachine, key))
                break;
            ErrorCode error =
                reg::Key::Open(reg::Root::LocalMachine, parent, reg::Access::Write, opened);
            if (error == platform::kErrorSuccess)
                error = opened.DeleteTree(name);
            if (error != platform::kErrorSuccess)
                return error;
        }
        delete_key = false;
        key = parent;
    }
    return platform::kErrorSuccess;
}

}  // namespace

ErrorCode PruneMachineRegistry() {
    FirstError first;
    first.Add(ReportFailure("deleting the system's empty keys",
                            PruneEmptyKeys(std::u16string(platform::kSystemKeyPath), false)));
    first.Add(ReportFailure("deleting the event source",
                            PruneEmptyKeys(std::u16string(stelltext::kEventSourceKey), true)));
    first.Add(ReportFailure("deleting the revocation providers' empty keys",
                            PruneEmptyKeys(platform::crypt::ProviderListKeyPath(
                                               X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC),
                                           false)));
    const ErrorCode error = reg::DeleteMachineHiveWhenEmpty();
    if (error != platform::kErrorDirNotEmpty)
        first.Add(ReportFailure("deleting the machine registry's file", error));
    return first.get();
}

}  // namespace setup
