#pragma once

#include "common/Common.Ini.h"
#include "common/Common.LiveSettings.h"
#include "server/Server.Settings.h"

// The server modules' settings as the start-up hands them: those of the test's settings snapshot
// (IniEntries, as UseLoopbackSettings or UseTestSettings set it) and the settings file's live values.
inline TServerSettings TestServerSettings() {
    return ServerSettingsOf(IniEntries.get(), SettingsFileLiveSettings());
}
