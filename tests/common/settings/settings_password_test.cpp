/*
 * Checks how the proxy password is stored and how a save announces changes. A saved file must not
 * contain the clear password as UTF-16 bytes. It must contain the marker prefix of the protected
 * form and still load back to the clear text. A user who cannot unprotect the machine's stored
 * value keeps its protected text and writes it back unchanged. A save with a location set signals
 * the current user's service and monitor refresh events.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/settings/settings.h"
#include "common/settings/settings_refresh.h"
#include "platform/identity.h"
#include "platform/impersonation.h"
#include "platform/objects/named_objects.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_users.h"

namespace {

namespace fs = std::filesystem;

// Builds the little-endian UTF-16 bytes of the text, low byte first, so that raw file bytes can be
// searched for a string. For example, u"A" gives 0x41 then 0x00.
std::string Utf16Bytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST(SettingsProxyPassword, NeverInClearInAFileAndReadBack) {
    stwtest::TempRoot root;
    std::u16string location = (root / "p.cfg").u16string();
    settings::Settings settings;
    settings.SetProxyPassword(u"hunter2-secret");
    ASSERT_TRUE(settings.SaveToLocation(location));
    std::string bytes = stwtest::ReadFileBytes(root / "p.cfg");
    // The clear password must not appear anywhere in the raw file bytes, while the marker prefix
    // must.
    EXPECT_EQ(bytes.find(Utf16Bytes(u"hunter2-secret")), std::string::npos);
    EXPECT_NE(bytes.find(Utf16Bytes(u"STWKDP1:")), std::string::npos);
    settings::Settings read;
    ASSERT_TRUE(read.LoadFromLocation(location));
    EXPECT_EQ(read.ProxyPassword(), u"hunter2-secret");
}

// A user who cannot read the machine's key keeps the protected value as it was rather than
// losing it, and gets no password.
TEST(SettingsProxyPassword, UnreadableValueIsWrittenBackUnchanged) {
    STWK_REQUIRE_ROOT();
    STWK_REQUIRE_USER(alice, stwtest::kUserAlice);
    stwtest::TempRoot root;
    fs::path home = stwtest::PrepareHomeUnderRoot(alice);
    std::u16string machine_location = u"HKLM\\Software\\Tallowmere\\Quorvane\\DefaultSettings";
    settings::Settings machine;
    machine.SetProxyPassword(u"machine-secret");
    ASSERT_TRUE(machine.SaveToLocation(machine_location));
    settings::Settings stored;
    ASSERT_TRUE(stored.LoadFromLocation(machine_location));
    std::u16string protected_text = stored.Values().StoredProxyPassword;
    EXPECT_TRUE(protected_text.empty());  // root reads it in clear

    platform::Impersonation as_alice(alice.uid, alice.gid);
    ASSERT_TRUE(as_alice.ok());
    settings::Settings read;
    ASSERT_TRUE(read.LoadFromLocation(machine_location));
    // Impersonating alice, the load cannot unprotect the machine value, so the clear password
    // reads as empty.
    EXPECT_EQ(read.ProxyPassword(), u"");
    protected_text = read.Values().StoredProxyPassword;
    // The value that could not be unprotected is kept in StoredProxyPassword in its protected
    // form.
    EXPECT_TRUE(protected_text.starts_with(u"STWKDP1:"));
    std::u16string own = (home / "copy.cfg").u16string();
    ASSERT_TRUE(read.SaveToLocation(own));
    settings::Settings copy;
    ASSERT_TRUE(copy.LoadFromLocation(own));
    // After a save to alice's own file and a reload, the protected text is unchanged, so the value
    // is carried along and not dropped.
    EXPECT_EQ(copy.Values().StoredProxyPassword, protected_text);
}

// Save raises the current user's "service" and "monitor" refresh events.
TEST(SettingsSave, RaisesTheCurrentUsersRefreshEvents) {
    stwtest::TempRoot root;
    std::u16string user = platform::UserName(platform::ThreadEffectiveUid());
    platform::ErrorCode error = platform::kErrorSuccess;
    // Both events are created beforehand in user scope, so that zero-timeout waits can observe
    // whether Save signalled them.
    auto service = platform::NamedEvent::Create(
        *settings::MakeRefreshEventName(user, settings::kRefreshService), false,
        platform::ObjectScope::User, &error);
    auto monitor = platform::NamedEvent::Create(
        *settings::MakeRefreshEventName(user, settings::kRefreshMonitor), false,
        platform::ObjectScope::User, &error);
    ASSERT_TRUE(service && monitor);
    settings::Settings settings;
    // With no location set, Save fails and must not signal the service event.
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(service->Wait(0), platform::kWaitTimeout);
    settings.SetLocation((root / "s.cfg").u16string());
    EXPECT_TRUE(settings.Save());
    EXPECT_EQ(service->Wait(0), platform::kWaitObject0);
    EXPECT_EQ(monitor->Wait(0), platform::kWaitObject0);
}

}  // namespace
