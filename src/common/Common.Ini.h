#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Os.Exception.h"

// A settings file that cannot be written: "Unable to write to " + path.
class EIniFileException : public Exception {
public:
    explicit EIniFileException(std::string message) : Exception(std::move(message), "EIniFileException") {}
};

// The longest value a read returns, in characters; a longer value is cut.
constexpr size_t INI_MAX_VALUE_CHARS = 2047;

// The settings file: an INI file in the program's state folder, read and written with the Windows
// private-profile conventions (case-insensitive section and key names, blanks around values dropped,
// one pair of matching quotes removed, values cut at 2047 characters, missing file, section or key
// gives the default). Each use opens the file by its path and closes it again; nothing is cached.
class TIniFile {
public:
    explicit TIniFile(std::string path) : FPath(std::move(path)) {}

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Optional minus and decimal digits, or "0x"/"$" and hexadecimal digits, in 32-bit range; else def.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Replaces the key's value or adds the key (creating section and file), keeping every other line
    // as it was; the file is replaced atomically. Raises "Unable to write to " + path on failure.
    void WriteInteger(const std::string& section, const std::string& key, int value) const;

    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// One line of a settings file as the reads see it: a "[section]" line, a "key=value" line (the value
// as ReadString answers it), or anything else, which a read passes over.
struct TIniLine {
    enum class TKind { Blank, Comment, Section, Key, Other };
    TKind Kind = TKind::Blank;
    size_t Number = 0; // from 1
    std::string Name;  // the section's or the key's name
    std::string Value; // a key's value
};

// The lines of the settings file at path (in any of the encodings a read takes); nothing when it does
// not exist or cannot be read. A line that begins with ';' or '#' is a comment.
std::optional<std::vector<TIniLine>> ReadIniLines(const std::string& path);

// A switch: 1, true, yes or on; 0, false, no or off (any case); anything else, or nothing, gives def.
bool ReadSwitch(const TIniFile& ini, const std::string& section, const std::string& key, bool def);

// The settings file: the executable's file name with its extension replaced by ".ini" (".ini" appended
// when it has none), in the state folder (Common.StateFolder: beside the executable unless one is set).
std::string GetIniFileName();

// Removes what a write of the settings file left behind when the process was killed in the middle
// of it: its temporary files beside the settings file that are older than a minute. Called at start.
void RemoveLeftoverSettingsFiles();
