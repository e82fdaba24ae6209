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

std::string ChooseStateFolder(const std::string& ACommandLine, const char* AStateDirectory,
                              const std::string& AInstalled) {
    std::string folder = ACommandLine;
    const char* source = "--state-dir";
    if (folder.empty() && AStateDirectory) {
        folder = std::string(AStateDirectory).substr(0, std::string(AStateDirectory).find(':'));
        source = "STATE_DIRECTORY";
    }
    if (folder.empty() && !AInstalled.empty() && !FileExists(GetExecutableDir() + SettingsFileName()) &&
        FileExists(AInstalled + "/" + SettingsFileName())) {
        folder = AInstalled;
        source = "the installed service's state";
    }
    if (folder.empty()) return "";
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(folder, ec).lexically_normal().string();
    if (ec || !DirectoryExists(absolute))
        throw Exception(std::string("the state folder ") + source + " names, \"" + folder +
                        "\", is not a folder");
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

void SetStateFolder(const std::string& AFolder) {
    StateFolderInUse() = AFolder;
}

void UseStateFolder(const std::string& ACommandLine) {
    SetStateFolder(ChooseStateFolder(ACommandLine, std::getenv("STATE_DIRECTORY")));
}

void UseCommandStateFolder(const std::string& ACommandLine) {
    SetStateFolder(ChooseStateFolder(ACommandLine, std::getenv("STATE_DIRECTORY"), INSTALLED_STATE_FOLDER));
}

bool HasStateFolder() {
    return !StateFolderInUse().empty();
}

std::string StateFolder() {
    const std::string& folder = StateFolderInUse();
    if (folder.empty()) return GetExecutableDir();
    return folder.back() == '/' ? folder : folder + "/";
}

std::string ResolveStatePath(const std::string& APath) {
    if (APath.empty() || APath.front() == '/' || !HasStateFolder()) return APath;
    return StateFolder() + APath;
}
