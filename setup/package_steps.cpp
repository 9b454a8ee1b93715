/*
 * Carries out the service and machine-registry steps that the maintainer scripts run. Each service
 * step opens the platform's service control, performs one query, start or stop, and passes the
 * result through ReportFailure, so a failure is printed with its cause and returned unchanged.
 * PruneMachineRegistry walks three key paths up to their first non-empty parent and then tries the
 * hive file, keeping the first failure in a FirstError while every step still runs.
 */
#include "setup/package_steps.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/event_source.h"
#include "messages/message_ids.h"
#include "messages/message_text.h"
#include "platform/crypt/dispatcher/machine_provider_list.h"
#include "platform/crypt/revocation_api.h"
#include "platform/registry/hive_repair.h"
#include "platform/registry/install_path.h"
#include "platform/registry/registry.h"
#include "platform/services/service_control.h"
#include "platform/text.h"
#include "setup/registry_cleanup.h"
#include "setup/report.h"

namespace setup {

using platform::ErrorCode;
namespace reg = platform::registry;

namespace {

// Clamps a 64-bit tally into the int32 the message takes: 5000000000 becomes 2147483647, while 12
// stays 12.
int32_t Count(uint64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

ErrorCode StartService() {
    auto control = platform::OpenServiceControl();
    platform::ServiceStatus status;
    // The wait reports any service it cannot open as one error; the cause is said here.
    ErrorCode error = control->Query(platform::kServiceName, &status);
    // The start is tried only when the query found the service; otherwise the query's own error is
    // what gets reported.
    if (error == platform::kErrorSuccess)
        error = platform::StartServiceAndWait(*control, platform::kServiceName, kServiceWaitMs);
    return ReportFailure("starting the service", error);
}

ErrorCode QueryService() {
    auto control = platform::OpenServiceControl();
    platform::ServiceStatus status;
    const ErrorCode error = control->Query(platform::kServiceName, &status);
    if (error != platform::kErrorSuccess)
        return ReportFailure("asking for the service", error);
    // Only Running counts; any other state prints "not running" and returns
    // kErrorServiceNotActive, which the runner turns into exit status 1.
    const bool running = status.state == platform::ServiceState::Running;
    std::printf("%s is %s\n", std::string(platform::kServiceName).c_str(),
                running ? "running" : "not running");
    return running ? platform::kErrorSuccess : platform::kErrorServiceNotActive;
}

ErrorCode RescueMachineHive() {
    const reg::MachineHiveRepair repair = reg::RepairMachineHive();
    // No damage means no message at all.
    if (repair.damage == reg::HiveDamage::kNone)
        return platform::kErrorSuccess;
    const std::u16string hive = platform::Utf8ToUtf16(repair.hive.string());
    const std::u16string finding = platform::Utf8ToUtf16(repair.finding);
    if (repair.error != platform::kErrorSuccess) {
        ReportNote(platform::Utf16ToUtf8(
            stelltext::FormatMessage(stelltext::msg::kMachineHiveNotRepaired, hive, finding,
                                     platform::Utf8ToUtf16(platform::ErrorText(repair.error)))));
        return repair.error;
    }
    // After a repair the message also names where the damaged file was kept and how many keys and
    // values were carried over.
    ReportNote(platform::Utf16ToUtf8(
        stelltext::FormatMessage(stelltext::msg::kMachineHiveRepaired, hive, finding,
                                 platform::Utf8ToUtf16(repair.kept.string()),
                                 Count(repair.keys_saved), Count(repair.values_saved))));
    return platform::kErrorSuccess;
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
    // Example: key "A\B\C" with delete_key false: C is opened; if it is empty, A\B is opened for
    // writing and C deleted, then B is checked the same way, then A, whose parent is the empty
    // path. A key that does not open is skipped and the walk goes on to its parent.
    while (!key.empty()) {
        const size_t slash = key.rfind(u'\\');
        const std::u16string parent = slash == std::u16string::npos ? u"" : key.substr(0, slash);
        const std::u16string name = slash == std::u16string::npos ? key : key.substr(slash + 1);
        reg::Key opened;
        if (reg::Key::Open(reg::Root::LocalMachine, key, reg::Access::Read, opened) ==
            platform::kErrorSuccess) {
            // The read handle is dropped before the same variable is reused to open the parent for
            // writing.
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
        // Only the starting key may be deleted with content; every parent must be empty.
        delete_key = false;
        key = parent;
    }
    return platform::kErrorSuccess;
}

}  // namespace

ErrorCode PruneMachineRegistry() {
    FirstError first;
    // The system key is pruned only when empty, whereas the event source key is deleted with
    // everything in it before its parents are pruned.
    first.Add(ReportFailure("deleting the system's empty keys",
                            PruneEmptyKeys(std::u16string(platform::kSystemKeyPath), false)));
    first.Add(ReportFailure("deleting the event source",
                            PruneEmptyKeys(std::u16string(stelltext::kEventSourceKey), true)));
    first.Add(ReportFailure("deleting the revocation providers' empty keys",
                            PruneEmptyKeys(platform::crypt::ProviderListKeyPath(
                                               X509_ASN_ENCODING, CRYPT_OID_VERIFY_REVOCATION_FUNC),
                                           false)));
    const ErrorCode error = reg::DeleteMachineHiveWhenEmpty();
    // A hive that still holds data comes back as kErrorDirNotEmpty, which is neither reported nor
    // counted as a failure.
    if (error != platform::kErrorDirNotEmpty)
        first.Add(ReportFailure("deleting the machine registry's file", error));
    return first.get();
}

}  // namespace setup
