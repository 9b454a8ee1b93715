#include "service/machine_hive_check.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/helpers/machine_hive_rescue.h"
#include "platform/folders.h"
#include "platform/services/service_notifier.h"
#include "platform/text.h"

namespace service {

void CheckMachineHive() {
    // The service is installed beside the provider: its own folder is the package's.
    const std::optional<std::filesystem::path> program = platform::ProgramFile();
    const common::MachineHiveRescue rescue =
        common::RescueMachineHive(program ? program->parent_path() : std::filesystem::path());
    if (rescue.text.empty())
        return;
    std::fprintf(stderr, "stellsvc: %s\n", platform::Utf16ToUtf8(rescue.text).c_str());
    std::fflush(stderr);
    platform::NotifyStatus(rescue.text);
}

}  // namespace service
