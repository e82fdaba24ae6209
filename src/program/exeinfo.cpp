/*
 * Answers questions about a program file and the system it runs on. The version data comes from a
 * section of the ELF file: ReadVersionSection turns it into a map with upper-case names, and
 * GetVersionInfoOfApp copies that map into the fields. The constructor does this once for the
 * running executable, and GetVersionPart and GetFileVersionInt later parse the FFileVersion it
 * left. The user, folder and system queries read the environment, the account database and system
 * files anew at each call. The Windows names are worked out from the passed values alone.
 */
#include "program/exeinfo.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <vector>

#include "platform/os/Os.Elf.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Text.h"

namespace {

constexpr char kSectionName[] = ".bdsversion";
constexpr char kSectionMark[] = "BDSVERSION";
constexpr char kUpdatedAtRunTime[] = "Updated at run-time";
// Days from 1899-12-30, where date-times count from, to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// The "name=value" texts of a version section, or nothing when the file has no such section.
std::optional<std::map<std::string, std::string>> ReadVersionSection(const std::string& path) {
    auto content = ReadElfSection(path, kSectionName);
    if (!content) return std::nullopt;
    std::vector<std::string> texts;
    size_t pos = 0;
    while (pos < content->size()) {
        size_t end = content->find('\0', pos);
        if (end == std::string::npos) end = content->size();
        if (end == pos) break; // the empty text ends the list
        texts.push_back(content->substr(pos, end - pos));
        pos = end + 1;
    }
    // A section of the same name without the mark in front is treated as no section at all.
    if (texts.empty() || texts.front() != kSectionMark) return std::nullopt;
    std::map<std::string, std::string> values;
    for (size_t i = 1; i < texts.size(); ++i) {
        size_t eq = texts[i].find('=');
        // Splits at the first equals sign, so a value may hold more of them. A text without one is
        // skipped, and of two equal names the first stays. Names are stored in upper case, so
        // every lookup must use upper case too.
        if (eq != std::string::npos)
            values.emplace(UpperCase(texts[i].substr(0, eq)), texts[i].substr(eq + 1));
    }
    return values;
}

// A missing entry and one that is no number both count as 0.
uint32_t Number(const std::map<std::string, std::string>& values, const std::string& name) {
    auto it = values.find(UpperCase(name));
    return it == values.end() ? 0 : static_cast<uint32_t>(TryStrToInt(it->second).value_or(0));
}

double UnixSecondsToDateTime(double seconds) {
    return seconds / 86400.0 + kUnixEpochDays;
}

// The file's last-modification time as a local date-time.
double LocalModificationTime(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    std::tm local{};
    localtime_r(&st.st_mtim.tv_sec, &local);
    // Adding the zone's offset makes the day count show local wall-clock time; the nanoseconds
    // become its fraction of a second.
    double seconds = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                     static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return UnixSecondsToDateTime(seconds);
}

// Splits at each dot or space: "1.2.3 4" gives four parts. Two separators in a row give an empty
// part, and an empty text gives one empty part, so the result always has at least one.
std::vector<std::string> SplitVersion(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.' || c == ' ')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::string OsReleasePrettyName() {
    // The second file is read only when the first has no PRETTY_NAME line or cannot be opened.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                std::string unquoted;
                for (size_t i = 1; i + 1 < value.size(); ++i) {
                    // A backslash is dropped and the character after it taken as it is. The bound
                    // keeps the closing quote from being taken as that character.
                    if (value[i] == '\\' && i + 2 < value.size()) ++i;
                    unquoted += value[i];
                }
                value = unquoted;
            }
            return value;
        }
    }
    return {};
}

// The account entry of uid, by the re-entrant call: getpwuid's static entry would be shared with
// every other thread that looks one up. Calls found with the fields of the entry, if there is one.
template <class TFound> void WithAccount(uid_t uid, TFound found) {
    // The strings of the entry point into this buffer, which is gone when the function returns, so
    // found must copy what it wants to keep.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* pw = nullptr;
    // ERANGE means the buffer was too small for the entry: it doubles from 16 KiB up to 1 MiB at
    // most. With no entry or another error pw stays null and found is not called.
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &pw) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (pw) found(*pw);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; then the account of the real user id decides.
    if (home && *home) return home;
    std::string folder;
    WithAccount(getuid(), [&](const passwd& pw) {
        if (pw.pw_dir) folder = pw.pw_dir;
    });
    return folder;
}

} // namespace

// An absent product type, or one not listed here, gives the plain name without an edition.
std::string Windows10EditionName(std::optional<uint32_t> productType) {
    if (!productType) return "Windows 10";
    switch (*productType) {
    case 4:
    case 27:
    case 70:
    case 72:
    case 84:
    case 125:
    case 126:
    case 129:
    case 130:
        return "Windows 10 Enterprise";
    case 48:
    case 49:
    case 161:
    case 162:
        return "Windows 10 Pro";
    case 98:
    case 99:
    case 100:
    case 101:
        return "Windows 10 Home";
    case 121:
    case 122:
        return "Windows 10 Education";
    default:
        return "Windows 10";
    }
}

// The platform is decided first, then the version pair, then workstation or server, and last the
// build number.
std::string WindowsOperatingSystemName(const TWindowsVersion& v) {
    const std::string suffix =
        " (" + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) + ")";
    const bool workstation = v.ProductType == 1;
    auto is = [&](uint32_t major, uint32_t minor) { return v.Major == major && v.Minor == minor; };
    // Both servers share one version pair, so only the build tells them apart: 14393 is named
    // 2016, 17763 is named 2019.
    auto server2016or2019 = [&] { return v.Build < 17763 ? "Windows Server 2016" : "Windows Server 2019"; };
    auto windows10 = [&] { return Windows10EditionName(v.EditionProductType) + suffix; };

    if (v.PlatformId == 1) {
        if (is(4, 0)) return "Windows 95";
        if (is(4, 10))
            return v.ServicePack.size() >= 2 && v.ServicePack[1] == 'A' ? "Windows 98 SE" : "Windows 98";
        if (is(4, 90)) return "Windows ME";
        return "Unknown";
    }
    if (v.PlatformId != 2) return "Unknown";
    if (v.Major <= 4) return "Windows NT";
    if (is(5, 0)) return "Windows 2000";
    if (is(5, 1)) return "Windows XP";
    if (is(5, 2)) return "Windows 2003";
    if (is(6, 0)) return workstation ? "Windows Vista" : "Windows Server 2008";
    if (is(6, 1)) return workstation ? "Windows 7" : "Windows Server 2008R2";
    if (is(6, 2)) {
        // A reported 6.2 may hide a later system: the true version decides.
        auto [major, minor] = v.TrueVersion.value_or(std::pair<uint32_t, uint32_t>{6, 2});
        if (major == 6 && minor == 2) return workstation ? "Windows 8" : "Windows Server 2012";
        if (major == 6 && minor == 3) return workstation ? "Windows 8.1" : "Windows Server 2012R2";
        if (major == 10 && minor == 0) return workstation ? windows10() : server2016or2019();
        return "Unknown";
    }
    if (is(6, 3)) return workstation ? "Windows 8.1" : "Windows Server 2012R2";
    if (is(6, 4)) {
        if (workstation) return v.Build < 22000 ? "Windows 10" : "Windows 11";
        return server2016or2019();
    }
    if (is(10, 0)) {
        // Build 19045 with product type 48 gives "Windows 10 Pro (10.0.19045)"; from build 22000
        // on the name is "Windows 11", without edition or numbers.
        if (workstation) return v.Build < 22000 ? windows10() : "Windows 11";
        return server2016or2019();
    }
    return "Unknown";
}

TExeInfo::TExeInfo() {
    // The placeholder must be set before GetVersionInfo: it is what the fields keep when the
    // executable has no version section.
    for (std::string* field :
         {&FCompanyName, &FFileDescription, &FFileVersion, &FInternalName, &FLegalCopyright, &FLegalTradeMark,
          &FOriginalFileName, &FProductName, &FProductVersion, &FComments})
        *field = kUpdatedAtRunTime;
    FComputerName.clear();
    GetVersionInfo();
    FComputerName = GetComputerName();
}

int TExeInfo::GetVersionNr() {
    // One byte for each part: 1, 2, 3 and 4 give 0x01020304. GetVersion takes them apart in the
    // same order, so each part must stay within 0 to 255.
    return (MAJ_VER << 24) | (MIN_VER << 16) | (REL_VER << 8) | BLD_VER;
}

void TExeInfo::GetVersionInfo() {
    // Without a readable path of its own the program has no version section to read: the fields stay.
    try {
        GetVersionInfoOfApp(GetExecutablePath());
    } catch (const Exception&) {
    }
}

bool TExeInfo::GetVersionInfoOfApp(const std::string& appName) {
    auto values = ReadVersionSection(appName);
    // Leaves before any field is touched, so a file without the section keeps the earlier values.
    if (!values) return false;

    // Only the flag bits that the mask declares valid are kept.
    FFileFlags = Number(*values, "FileFlags") & Number(*values, "FileFlagsMask");
    FFileOS = Number(*values, "FileOS");
    FFileType = Number(*values, "FileType");
    // Joins the two 32-bit halves. A day is 864e9 steps and 109205 days lie between 1601-01-01 and
    // 1899-12-30, the zero of these date-times, so 109206 days' worth of steps becomes 1.0. A date
    // of 0 means none was stored, and the file's modification time is used.
    const uint64_t fileDate = (uint64_t{Number(*values, "FileDateMS")} << 32) | Number(*values, "FileDateLS");
    // A file date counts 100-nanosecond steps from 1601-01-01 00:00 UTC.
    FFileCreation =
        fileDate != 0 ? static_cast<double>(fileDate) / 864e9 - 109205.0 : LocalModificationTime(appName);

    auto translation = values->find("TRANSLATION");
    const std::string key = translation == values->end() ? std::string() : UpperCase(translation->second);
    // The texts are stored per translation: with Translation=040904E4 the company is looked up as
    // 040904E4\COMPANYNAME. A text that is not there becomes empty and so replaces the placeholder
    // too.
    auto text = [&](const char* name) {
        auto it = values->find(key + "\\" + UpperCase(name));
        return it == values->end() ? std::string() : it->second;
    };
    FCompanyName = text("CompanyName");
    FFileDescription = text("FileDescription");
    FFileVersion = text("FileVersion");
    FInternalName = text("InternalName");
    FLegalCopyright = text("LegalCopyright");
    FLegalTradeMark = text("LegalTradeMarks");
    FOriginalFileName = text("OriginalFileName");
    FProductName = text("ProductName");
    FProductVersion = text("ProductVersion");
    FComments = text("Comments");
    return true;
}

std::string TExeInfo::GetVersion() {
    // Unsigned, so that a major part above 127, which reaches the sign bit, still prints as a
    // positive number.
    const auto nr = static_cast<uint32_t>(GetVersionNr());
    return std::to_string(nr >> 24) + "." + std::to_string((nr >> 16) & 0xFF) + "." +
           std::to_string((nr >> 8) & 0xFF) + "." + std::to_string(nr & 0xFF);
}

// The value is ignored; GetVersion goes on answering from the numbers that GetVersionNr packs.
void TExeInfo::SetVersion(const std::string& /*Value*/) {}

int TExeInfo::GetVersionPart(int idx) const {
    if (FFileVersion.empty()) return -1;
    auto parts = SplitVersion(FFileVersion);
    if (idx < 0 || static_cast<size_t>(idx) >= parts.size()) return -1;
    auto value = TryStrToInt(parts[static_cast<size_t>(idx)]);
    if (!value) throw EConvertError("'" + parts[static_cast<size_t>(idx)] + "' is not a valid integer value");
    return *value;
}

int TExeInfo::GetFileVersionInt() const {
    if (FFileVersion.empty()) return -1;
    std::string digits;
    for (std::string part : SplitVersion(FFileVersion)) {
        if (part.size() < 2) part.insert(0, 2 - part.size(), '0');
        digits += part.substr(0, 2);
    }
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits and fit an int. The placeholder text fails here, and so can a
    // version of five parts.
    if (ec != std::errc() || end != digits.data() + digits.size())
        throw EConvertError("'" + digits + "' is not a valid integer value");
    return value;
}

double TExeInfo::LinkerDateTime() const {
    return LinkerDateTimeOf(GetExecutablePath());
}

double TExeInfo::LinkerDateTimeOf(const std::string& path) {
    // The build time is in Unix seconds and stays in UTC: 86400 gives 25570.0. A missing section,
    // a missing entry and a text that is not wholly a number all end in the one exception below.
    if (auto values = ReadVersionSection(path)) {
        auto found = values->find("BUILDTIME");
        int64_t seconds = 0;
        if (found != values->end()) {
            const std::string& text = found->second;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (ec == std::errc() && end == text.data() + text.size())
                return UnixSecondsToDateTime(static_cast<double>(seconds));
        }
    }
    throw EOSError("The file holds no build time: " + path);
}

std::string TExeInfo::GetComputerName() {
    // Zero-filled and offered one byte short, so the name is terminated even if the system cuts
    // it.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string TExeInfo::GetUserName() {
    std::string name;
    // The effective user, whose rights the process has; HomeFolder asks for the real one.
    WithAccount(geteuid(), [&](const passwd& pw) {
        if (pw.pw_name) name = pw.pw_name;
    });
    return name;
}

std::string TExeInfo::GetOperatingSystem() {
    utsname un{};
    if (uname(&un) != 0) return "Unknown";
    std::string name = OsReleasePrettyName();
    // Without a pretty name the kernel's own name stands in; the kernel release follows in
    // brackets either way.
    if (name.empty()) name = un.sysname;
    return name + " (" + un.release + ")";
}

std::string TExeInfo::GetWinDir() {
    return {};
}

std::string TExeInfo::GetSysDir() {
    return {};
}

std::string TExeInfo::GetTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so dir is never empty and back() below is valid. The answer
    // always ends in a slash.
    std::string dir = tmp && *tmp ? tmp : "/tmp/";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string TExeInfo::GetMyDocumentsDir() {
    const std::string home = HomeFolder();
    if (home.empty()) throw Exception("Could not find MyDocuments folder location.");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configHome && *configHome ? std::string(configHome) : home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
        std::string value = line.substr(18);
        // The quotes must go first, or the test for a leading $HOME would not match.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME/Papers" with the home /home/user becomes /home/user/Papers. Variables elsewhere
        // in the value are not expanded.
        if (value.rfind("$HOME", 0) == 0) value.replace(0, 5, home);
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        // Only an absolute path is accepted; after any other value the search goes on with the
        // next line.
        if (!value.empty() && value.front() == '/') return value;
    }
    // Used when the file cannot be read or names no usable folder; whether this folder exists is
    // not checked.
    return home + "/Documents";
}
