/*
 * Picks one folder at start, keeps it in a function-local string and builds paths from it.
 * UseStateFolder and UseCommandStateFolder choose and store; HasStateFolder, StateFolder and
 * ResolveStatePath read what was stored, so a path resolved before the choice ignores the folder.
 */
#include "common/Common.StateFolder.h"

#include <cstdlib>
#include <filesystem>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Paths.h"

namespace {
std::string& StateFolderInUse() {
    static std::string folder;
    return folder;
}

// The settings file's name: the executable's with ".ini".
std::string SettingsFileName() {
    return ExtractFileName(ChangeFileExt(GetExecutablePath(), ".ini"));
}
} // namespace

std::string ChooseStateFolder(const std::string& commandLine, const char* stateDirectory,
                              const std::string& installed) {
    std::string folder = commandLine;
    const char* source = "--state-dir";
    if (folder.empty() && stateDirectory) {
        // The first entry of the list: "/a:/b" gives "/a". Without a colon, find returns npos and
        // substr keeps the whole value.
        folder = std::string(stateDirectory).substr(0, std::string(stateDirectory).find(':'));
        source = "STATE_DIRECTORY";
    }
    // The folder is still empty here only when neither source named one; a settings file beside
    // the executable wins over the installed folder.
    if (folder.empty() && !installed.empty() && !FileExists(GetExecutableDir() + SettingsFileName()) &&
        FileExists(installed + "/" + SettingsFileName())) {
        folder = installed;
        source = "the installed service's state";
    }
    if (folder.empty()) return "";
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(folder, ec).lexically_normal().string();
    if (ec || !DirectoryExists(absolute))
        throw Exception(std::string("the state folder ") + source + " names, \"" + folder +
                        "\", is not a folder");
    // A trailing slash survives normalization. The size test keeps the root "/" from becoming
    // empty, which would mean no folder.
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

void SetStateFolder(const std::string& folder) {
    StateFolderInUse() = folder;
}

void UseStateFolder(const std::string& commandLine) {
    SetStateFolder(ChooseStateFolder(commandLine, std::getenv("STATE_DIRECTORY")));
}

void UseCommandStateFolder(const std::string& commandLine) {
    SetStateFolder(ChooseStateFolder(commandLine, std::getenv("STATE_DIRECTORY"), INSTALLED_STATE_FOLDER));
}

bool HasStateFolder() {
    return !StateFolderInUse().empty();
}

std::string StateFolder() {
    const std::string& folder = StateFolderInUse();
    if (folder.empty()) return GetExecutableDir();
    return folder.back() == '/' ? folder : folder + "/";
}

std::string ResolveStatePath(const std::string& path) {
    // With "/srv/state" in use, "web" becomes "/srv/state/web".
    if (path.empty() || path.front() == '/' || !HasStateFolder()) return path;
    return StateFolder() + path;
}
