/*
 * Reads a settings archive built from arbitrary bytes: its version first, then the values under
 * that version, with all results discarded.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/settings/file_archive.h"
#include "common/settings/settings.h"
#include "common/settings/settings_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settings::FileArchiveReader reader(std::vector<uint8_t>(data, data + size));
    int32_t version = reader.ReadVersion(settings::names::kSettingsVersion);
    settings::SettingsValues values;
    settings::Settings::ReadValues(reader, version, values);
    return 0;
}
