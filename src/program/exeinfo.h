#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The inputs of the Windows operating-system naming table (see WindowsOperatingSystemName).
struct TWindowsVersion {
    uint32_t PlatformId = 0; // 1: the 95/98/ME family, 2: the NT family
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Build = 0;
    uint8_t ProductType = 1; // 1: workstation, any other value: server
    std::string ServicePack; // the service-pack text
    // For a reported 6.2: the true version, when the system can tell it.
    std::optional<std::pair<uint32_t, uint32_t>> TrueVersion;
    // The edition's product type, when the system can tell it (Windows 10 edition names).
    std::optional<uint32_t> EditionProductType;
};

// The name of a Windows system from its reported version, by the first matching row of the table:
// "Windows 95" ... "Windows 11", "Windows Server 2008" ... "Windows Server 2019", else "Unknown".
// A Windows 10 workstation gets its edition name followed by " (major.minor.build)".
std::string WindowsOperatingSystemName(const TWindowsVersion& v);

// The Windows 10 edition name of a product type ("Windows 10 Pro", ...); "Windows 10" when unknown.
std::string Windows10EditionName(std::optional<uint32_t> productType);

// Information about the running program and the machine: the version strings and the fixed data of an
// executable's version section, this component's own version, the operating system's name, the
// computer and user names, and some folders. Used on the UI thread only.
//
// The version section is the ELF section ".bdsversion" that the build writes into the executable; a
// file without it leaves the ten strings at "Updated at run-time" and the fixed data at zero.
class TExeInfo {
public:
    static constexpr int MAJ_VER = 1;
    static constexpr int MIN_VER = 6;
    static constexpr int REL_VER = 1;
    static constexpr int BLD_VER = 1;

    // Sets the ten strings to "Updated at run-time", reads the running executable's version section
    // and takes the computer's name.
    TExeInfo();
    virtual ~TExeInfo() = default;

    const std::string& CompanyName() const { return FCompanyName; }
    const std::string& FileDescription() const { return FFileDescription; }
    const std::string& FileVersion() const { return FFileVersion; }
    const std::string& InternalName() const { return FInternalName; }
    const std::string& LegalCopyright() const { return FLegalCopyright; }
    const std::string& LegalTradeMark() const { return FLegalTradeMark; }
    const std::string& OriginalFileName() const { return FOriginalFileName; }
    const std::string& ProductName() const { return FProductName; }
    const std::string& ProductVersion() const { return FProductVersion; }
    const std::string& Comments() const { return FComments; }
    void SetCompanyName(std::string v) { FCompanyName = std::move(v); }
    void SetFileDescription(std::string v) { FFileDescription = std::move(v); }
    void SetFileVersion(std::string v) { FFileVersion = std::move(v); }
    void SetInternalName(std::string v) { FInternalName = std::move(v); }
    void SetLegalCopyright(std::string v) { FLegalCopyright = std::move(v); }
    void SetLegalTradeMark(std::string v) { FLegalTradeMark = std::move(v); }
    void SetOriginalFileName(std::string v) { FOriginalFileName = std::move(v); }
    void SetProductName(std::string v) { FProductName = std::move(v); }
    void SetProductVersion(std::string v) { FProductVersion = std::move(v); }
    void SetComments(std::string v) { FComments = std::move(v); }

    std::string ComputerName() { return GetComputerName(); }
    std::string UserName() { return GetUserName(); }
    std::string OSName() { return GetOperatingSystem(); }
    std::string WindowsDir() const { return GetWinDir(); }
    std::string SystemDir() const { return GetSysDir(); }
    std::string TempDir() const { return GetTempDir(); }
    std::string MyDocumentsDir() const { return GetMyDocumentsDir(); }
    std::string Version() { return GetVersion(); }
    uint32_t FileFlags() const { return FFileFlags; }
    uint32_t FileOS() const { return FFileOS; }
    uint32_t FileType() const { return FFileType; }
    // Days since 1899-12-30 00:00, the fraction being the time of day.
    double FileCreation() const { return FFileCreation; }
    int FileVersionInt() const { return GetFileVersionInt(); }

    virtual int GetVersionNr();
    // Reads the running executable's version section.
    virtual void GetVersionInfo();
    virtual std::string GetComputerName();
    virtual std::string GetUserName();
    // The Linux distribution's PRETTY_NAME followed by " (" + kernel release + ")".
    virtual std::string GetOperatingSystem();

    // Reads the version section of the named file into the fields; false (fields unchanged) when the
    // file has none. A string missing from the section's string table leaves its field empty.
    bool GetVersionInfoOfApp(const std::string& appName);

    std::string GetVersion();                  // "1.6.1.1"
    void SetVersion(const std::string& value); // has no effect

    // The parts of FileVersion split at "." and blanks; -1 when it is empty or has no such part.
    // Raise EConvertError when the part is not a number.
    int MajorVersion() const { return GetVersionPart(0); }
    int MinorVersion() const { return GetVersionPart(1); }
    int ReleaseNumber() const { return GetVersionPart(2); }
    int BuildNumber() const { return GetVersionPart(3); }
    // Each part padded to two digits and cut to its first two, joined and read as one number:
    // "1.6.12.345" gives 1061234; -1 when FileVersion is empty. Raises EConvertError.
    int GetFileVersionInt() const;

    // The build time stored in the running executable's version section, as days since 1899-12-30.
    // Raises EOSError when the executable has none.
    double LinkerDateTime() const;
    // The same for a named file.
    static double LinkerDateTimeOf(const std::string& path);

    static std::string GetWinDir(); // "": there is no Windows folder here
    static std::string GetSysDir(); // "": there is no system folder here
    // $TMPDIR, or "/tmp/", with a trailing "/".
    static std::string GetTempDir();
    // The XDG documents folder (user-dirs.dirs, else ~/Documents). Raises
    // "Could not find MyDocuments folder location." when there is no home folder.
    static std::string GetMyDocumentsDir();

private:
    int GetVersionPart(int idx) const;

    std::string FCompanyName;
    std::string FFileDescription;
    std::string FFileVersion;
    std::string FInternalName;
    std::string FLegalCopyright;
    std::string FLegalTradeMark;
    std::string FOriginalFileName;
    std::string FProductName;
    std::string FProductVersion;
    std::string FComments;
    std::string FComputerName;
    uint32_t FFileFlags = 0;
    uint32_t FFileOS = 0;
    uint32_t FFileType = 0;
    double FFileCreation = 0;
};
