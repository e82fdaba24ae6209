#pragma once

#include <memory>
#include <string>

// The settings that calls read anew each time ([Settings] webClientVersion), kept as a snapshot of
// the settings file that is read again only when the file has changed.
//
// A change is learnt from inotify on the file's folder (a write, a truncation, a replacement by
// rename, a removal): each read first takes the pending events without waiting, one non-blocking
// read of the inotify descriptor, and reads the file again only if one of them names it. So an
// edit that has finished before a call starts is seen by that call, as when the file was read on
// every call, and a call costs no file read. Without inotify (its limits reached, the folder gone)
// every read reads the file, as before.
struct TLiveSettingValues {
    std::string WebClientVersion; // [Settings] webClientVersion, "" when missing
};

// The snapshot of the settings file GetIniFileName names, up to date as above. Thread-safe; a
// thread keeps its own reference, so a read that finds nothing changed touches nothing shared but
// the snapshot's generation.
std::shared_ptr<const TLiveSettingValues> LiveSettings();

// The live settings as a unit is handed them: every call reads anew, so a change to the file reaches
// the next call.
class ILiveSettings {
public:
    virtual ~ILiveSettings() = default;
    // [Settings] webClientVersion as the settings file holds it now ("" when missing).
    virtual std::string WebClientVersion() const = 0;
};

// The live settings of the settings file GetIniFileName names, through LiveSettings() above.
std::shared_ptr<const ILiveSettings> SettingsFileLiveSettings();
