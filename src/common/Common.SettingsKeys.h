#pragma once

#include <climits>
#include <string>
#include <vector>

// Every key of the settings file: its section, its kind of value, the range an integer is meant to
// lie in, its default as an operator reads it, and one line on what it does. The check of the file
// (Common.IniCheck) and the example file that --init-config writes take them from here; the reads
// themselves stay where each value is read (TIniEntries and the few keys read elsewhere).
struct TSettingsKey {
    enum class TKind { Text, Integer, Switch };
    const char* Section; // "Settings"
    const char* Key;     // "ConsoleLogLevel"
    TKind Kind = TKind::Text;
    // An integer's meant range; a value outside it is reported, and read as it always is.
    int Min = INT_MIN;
    int Max = INT_MAX;
    const char* Default = ""; // as written in the file; "" for empty
    const char* Help = "";    // one line for the example file
};

// In the order of the README's settings table: [Settings], [Database], [Http], [Security].
const std::vector<TSettingsKey>& SettingsKeys();

// The key of that section and name (any case), or nullptr.
const TSettingsKey* FindSettingsKey(const std::string& section, const std::string& key);

// The example settings file: every section and key, each commented out with its default and a line
// on what it does, so that the file reads as the defaults until a line is uncommented.
std::string ExampleSettingsText();
