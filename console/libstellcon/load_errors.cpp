/*
 * Turns the result of loading one scope's settings into a message for the person at the console. A
 * successful load and an empty scope give no text. Every other outcome names the stored location,
 * or the hive file behind it, and says what the user can do. For a damaged hive the advice depends
 * on whether the location lies in the machine's root or in another one.
 */
#include "console/libstellcon/load_errors.h"

#include "common/settings/registry_archive.h"
#include "common/settings/settings.h"
#include "platform/registry/registry.h"
#include "platform/text.h"

namespace stellcon {
namespace {

std::u16string Number(int32_t value) {
    return platform::Utf8ToUtf16(std::to_string(value));
}

// The root is parsed out of the location, and the hive file path is derived from that root, so the
// message names the file on disk rather than the key path.
std::u16string DamagedHiveText(const std::u16string& location) {
    namespace reg = platform::registry;
    const reg::Root root = settings::ParseRegistryLocation(location).root;
    const std::u16string hive = platform::Utf8ToUtf16(reg::HiveFile(root).string());
    // Only the machine's hive gets the service-restart advice; any other hive has to be moved
    // aside by hand.
    if (root == reg::Root::LocalMachine) {
        return u"The machine's settings hive " + hive +
               u" is damaged and cannot be read. Restarting the Stellwick service checks it and "
               u"puts a repaired copy in its place, keeping the damaged file beside it.";
    }
    return u"The settings hive " + hive +
           u" is damaged and cannot be read. Move it aside (for example, rename it to "
           u"registry.hive.damaged) and start the console again: these settings then start "
           u"from the defaults.";
}

}  // namespace

std::u16string LoadErrorText(const settings::LoadResult& result) {
    switch (result.outcome) {
        case settings::LoadOutcome::kLoaded:
        case settings::LoadOutcome::kNothingStored:
            break;
        // The stored version is shown next to the range this build reads; for example, a store of
        // version 4 read by a build whose current version is 3 says "settings version 4; this
        // version reads versions 1 to 3".
        case settings::LoadOutcome::kNewerVersion:
            return u"They were stored by a newer version of Stellwick (settings version " +
                   Number(result.version) + u"; this version reads versions 1 to " +
                   Number(settings::Settings::kCurrentSettingsVersion) +
                   u") and are left as they are. Edit them with that version.";
        // The location is quoted in the suggested stwreg command so that a path with spaces pastes
        // as one argument.
        case settings::LoadOutcome::kDamaged:
            return u"What is stored at " + result.location +
                   u" is damaged and cannot be read; it is left as it is. Deleting it (stwreg "
                   u"delete \"" +
                   result.location + u"\") starts these settings again from the defaults.";
        case settings::LoadOutcome::kDamagedHive:
            return DamagedHiveText(result.location);
        case settings::LoadOutcome::kNotOpened:
            // The platform's error text for result.error goes in brackets after the location, so
            // the user sees both which store failed and why.
            return u"What is stored at " + result.location + u" could not be opened (" +
                   platform::Utf8ToUtf16(platform::ErrorText(result.error)) + u").";
    }
    // Reached for the two outcomes that are not errors, which break out of the switch, and for any
    // value outside the enumeration; the empty text means there is nothing to report.
    return {};
}

std::u16string NoUserSettingsOfRootText() {
    return u"Root has no settings of its own here: the checks that root makes use the "
           u"\"System User\" settings. Start the console through sudo or pkexec from your own "
           u"account to edit your settings.";
}

}  // namespace stellcon
