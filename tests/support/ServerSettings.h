#pragma once

#include "common/Common.LiveSettings.h"
#include "server/Server.Settings.h"
#include "support/TestSnapshot.h"

// The server modules' settings as the start-up hands them: those of the test's settings snapshot
// (TestIniEntries, as UseLoopbackSettings or UseTestSettings set it) and the settings file's live
// values.
inline TServerSettings TestServerSettings() {
    return ServerSettingsOf(TestIniEntries.get(), SettingsFileLiveSettings());
}
