#include "program/exeinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"

namespace fs = std::filesystem;

namespace {

// A minimal ELF file holding one section with the given name and content, 64-bit little-endian or
// 32-bit big-endian, as another machine's executable would be.
std::string MakeElf(const std::string& sectionName, const std::string& content, bool is64 = true) {
    const bool big = !is64;
    auto put = [&](std::string& out, size_t at, uint64_t v, size_t width) {
        if (out.size() < at + width) out.resize(at + width, '\0');
        for (size_t i = 0; i < width; ++i)
            out[at + (big ? width - 1 - i : i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    const size_t headerSize = is64 ? 64 : 52, entry = is64 ? 64 : 40;
    const size_t namesAt = headerSize, contentAt = namesAt + names.size();
    const size_t tableAt = contentAt + content.size();
    std::string elf(headerSize, '\0');
    elf.replace(0, 4,
                "\x7F"
                "ELF");
    elf[4] = is64 ? 2 : 1;
    elf[5] = big ? 2 : 1;
    elf[6] = 1;
    put(elf, is64 ? 0x28 : 0x20, tableAt, is64 ? 8 : 4);
    put(elf, is64 ? 0x3A : 0x2E, entry, 2);
    put(elf, is64 ? 0x3C : 0x30, 3, 2);
    put(elf, is64 ? 0x3E : 0x32, 1, 2);
    elf += names + content;
    elf.resize(tableAt + 3 * entry, '\0');
    auto section = [&](size_t index, uint32_t name, uint64_t offset, uint64_t size) {
        size_t at = tableAt + index * entry;
        put(elf, at, name, 4);
        put(elf, at + 4, index == 1 ? 3 : 1, 4); // string table, program data
        put(elf, at + (is64 ? 24 : 16), offset, is64 ? 8 : 4);
        put(elf, at + (is64 ? 32 : 20), size, is64 ? 8 : 4);
    };
    section(1, 1, namesAt, names.size());
    section(2, 11, contentAt, content.size());
    return elf;
}

// The texts, each followed by a zero.
std::string Texts(std::initializer_list<std::string> texts) {
    std::string out;
    for (const auto& t : texts)
        out += t + '\0';
    return out;
}

std::string VersionSection(const std::string& texts) {
    return std::string("BDSVERSION\0", 11) + texts + '\0';
}

// Days since 1899-12-30 for the current moment.
double NowDays() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
}

class ExeInfo : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("bds-exeinfo-" + std::to_string(getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = (FDir / name).string();
        WriteFileAtomic(path, bytes, 0644);
        return path;
    }
    fs::path FDir;
};

} // namespace

TEST_F(ExeInfo, TheBuiltExecutableCarriesItsVersion) {
    TExeInfo info;
    ASSERT_TRUE(info.GetVersionInfoOfApp(BDS_EXECUTABLE));
    EXPECT_EQ(info.FileVersion(), "1.0.0.0");
    EXPECT_EQ(info.ProductVersion(), "1.0.0.0");
    EXPECT_EQ(info.FileDescription(), "brenmoorDataServer");
    EXPECT_EQ(info.ProductName(), "brenmoorDataServer");
    for (const std::string& absent : {info.CompanyName(), info.InternalName(), info.LegalCopyright(),
                                      info.LegalTradeMark(), info.OriginalFileName(), info.Comments()})
        EXPECT_EQ(absent, "");
    EXPECT_EQ(info.MajorVersion(), 1);
    EXPECT_EQ(info.MinorVersion(), 0);
    EXPECT_EQ(info.ReleaseNumber(), 0);
    EXPECT_EQ(info.BuildNumber(), 0);
    EXPECT_EQ(info.FileVersionInt(), 1000000);
    EXPECT_EQ(info.FileFlags(), 0u);
    EXPECT_EQ(info.FileType(), 1u); // an application
    // No file date in the section: the file's modification time, in local time.
    struct stat st {};
    stat(BDS_EXECUTABLE, &st);
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    EXPECT_NEAR(info.FileCreation(), (st.st_mtime + local.tm_gmtoff) / 86400.0 + 25569.0, 2.0 / 86400);
    // Built at most a day before this test runs.
    double built = TExeInfo::LinkerDateTimeOf(BDS_EXECUTABLE);
    EXPECT_LE(built, NowDays() + 1.0 / 86400);
    EXPECT_GT(built, NowDays() - 1);
}

TEST_F(ExeInfo, AFileWithoutTheSectionLeavesTheDefaults) {
    TExeInfo info; // reads the test executable, which has no version section
    for (const std::string& s :
         {info.CompanyName(), info.FileDescription(), info.FileVersion(), info.InternalName(),
          info.LegalCopyright(), info.LegalTradeMark(), info.OriginalFileName(), info.ProductName(),
          info.ProductVersion(), info.Comments()})
        EXPECT_EQ(s, "Updated at run-time");
    EXPECT_EQ(info.FileFlags(), 0u);
    EXPECT_EQ(info.FileOS(), 0u);
    EXPECT_EQ(info.FileType(), 0u);
    EXPECT_EQ(info.FileCreation(), 0.0);
    EXPECT_THROW(info.MajorVersion(), EConvertError); // "Updated" is no number
    EXPECT_THROW(info.FileVersionInt(), EConvertError);
    EXPECT_THROW(info.LinkerDateTime(), EOSError);
    EXPECT_EQ(info.Version(), "1.6.1.1");
    info.SetVersion("9.9.9.9");
    EXPECT_EQ(info.Version(), "1.6.1.1");
    EXPECT_EQ(info.GetVersionNr(), 0x01060101);

    for (const std::string& path : {File("text", "no ELF file"), (FDir / "missing").string(),
                                    File("other", MakeElf(".data", VersionSection("FileVersion=2"))),
                                    File("unmarked", MakeElf(".bdsversion", std::string("x=1\0", 4)))}) {
        EXPECT_FALSE(info.GetVersionInfoOfApp(path)) << path;
        EXPECT_EQ(info.FileVersion(), "Updated at run-time");
    }
}

TEST_F(ExeInfo, ReadsAnyVersionSection) {
    const std::string texts =
        Texts({"FileFlags=0x2B", "FileFlagsMask=0x0F", "FileOS=0x4", "FileType=0x2", "FileDateMS=0x01D5A0C7",
               "FileDateLS=0xC87F0000", "BuildTime=1709647629", "Translation=04070000",
               "04070000\\CompanyName=Firma", "040904E4\\Comments=other table", "04070000\\FileVersion=2.3"});
    for (bool is64 : {true, false}) {
        SCOPED_TRACE(is64 ? "64-bit little-endian" : "32-bit big-endian");
        TExeInfo info;
        ASSERT_TRUE(info.GetVersionInfoOfApp(File("v", MakeElf(".bdsversion", VersionSection(texts), is64))));
        EXPECT_EQ(info.CompanyName(), "Firma");
        EXPECT_EQ(info.FileVersion(), "2.3");
        EXPECT_EQ(info.Comments(), ""); // only the first translation's table counts
        EXPECT_EQ(info.ProductName(), "");
        EXPECT_EQ(info.FileFlags(), 0x0Bu);
        EXPECT_EQ(info.FileOS(), 4u);
        EXPECT_EQ(info.FileType(), 2u);
        // 0x01D5A0C7C87F0000 hundred-nanosecond steps from 1601: 2019-11-22 00:00:00 UTC.
        EXPECT_NEAR(info.FileCreation(), 43791.0, 1e-6);
        // 1709647629: 2024-03-05 14:07:09 UTC.
        EXPECT_NEAR(TExeInfo::LinkerDateTimeOf((FDir / "v").string()),
                    45356.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0, 1e-6);
    }
}

TEST(ExeInfoVersion, NumberTable) {
    struct Case {
        std::string fileVersion;
        int major, minor, release, build, asInt;
    } cases[] = {
        {"1.0.0.0", 1, 0, 0, 0, 1000000},
        {"1.2.3", 1, 2, 3, -1, 10203},
        {"1.6.12.345", 1, 6, 12, 345, 1061234},
        {"", -1, -1, -1, -1, -1},
        {"2 1", 2, 1, -1, -1, 201},
        {"10.20.30.40", 10, 20, 30, 40, 10203040},
    };
    TExeInfo info;
    for (const auto& c : cases) {
        info.SetFileVersion(c.fileVersion);
        EXPECT_EQ(info.MajorVersion(), c.major) << c.fileVersion;
        EXPECT_EQ(info.MinorVersion(), c.minor) << c.fileVersion;
        EXPECT_EQ(info.ReleaseNumber(), c.release) << c.fileVersion;
        EXPECT_EQ(info.BuildNumber(), c.build) << c.fileVersion;
        EXPECT_EQ(info.FileVersionInt(), c.asInt) << c.fileVersion;
    }
    info.SetFileVersion("1.0 beta");
    EXPECT_EQ(info.MinorVersion(), 0);
    EXPECT_THROW(info.ReleaseNumber(), EConvertError);
    EXPECT_THROW(info.FileVersionInt(), EConvertError);
    info.SetFileVersion("1..2");
    EXPECT_THROW(info.MinorVersion(), EConvertError);
}

TEST(ExeInfoVersion, WindowsNamingTable) {
    struct Case {
        TWindowsVersion v;
        std::string name;
    } cases[] = {
        {{1, 4, 0, 950, 1, "", {}, {}}, "Windows 95"},
        {{1, 4, 10, 2222, 1, " A ", {}, {}}, "Windows 98 SE"},
        {{1, 4, 10, 1998, 1, "", {}, {}}, "Windows 98"},
        {{1, 4, 90, 3000, 1, "", {}, {}}, "Windows ME"},
        {{1, 5, 0, 0, 1, "", {}, {}}, "Unknown"},
        {{2, 4, 0, 1381, 1, "", {}, {}}, "Windows NT"},
        {{2, 5, 0, 2195, 1, "", {}, {}}, "Windows 2000"},
        {{2, 5, 1, 2600, 1, "", {}, {}}, "Windows XP"},
        {{2, 5, 2, 3790, 3, "", {}, {}}, "Windows 2003"},
        {{2, 6, 0, 6002, 1, "", {}, {}}, "Windows Vista"},
        {{2, 6, 0, 6002, 3, "", {}, {}}, "Windows Server 2008"},
        {{2, 6, 1, 7601, 1, "", {}, {}}, "Windows 7"},
        {{2, 6, 1, 7601, 2, "", {}, {}}, "Windows Server 2008R2"},
        {{2, 6, 2, 9200, 1, "", {}, {}}, "Windows 8"},
        {{2, 6, 2, 9200, 3, "", {}, {}}, "Windows Server 2012"},
        {{2, 6, 2, 9600, 1, "", {{6, 3}}, {}}, "Windows 8.1"},
        {{2, 6, 2, 9600, 3, "", {{6, 3}}, {}}, "Windows Server 2012R2"},
        {{2, 6, 2, 19045, 1, "", {{10, 0}}, {48}}, "Windows 10 Pro (6.2.19045)"},
        {{2, 6, 2, 17763, 3, "", {{10, 0}}, {}}, "Windows Server 2019"},
        {{2, 6, 2, 14393, 3, "", {{10, 0}}, {}}, "Windows Server 2016"},
        {{2, 6, 2, 1, 1, "", {{7, 0}}, {}}, "Unknown"},
        {{2, 6, 3, 9600, 1, "", {}, {}}, "Windows 8.1"},
        {{2, 6, 3, 9600, 3, "", {}, {}}, "Windows Server 2012R2"},
        {{2, 6, 4, 21999, 1, "", {}, {}}, "Windows 10"},
        {{2, 6, 4, 22000, 1, "", {}, {}}, "Windows 11"},
        {{2, 6, 4, 17000, 3, "", {}, {}}, "Windows Server 2016"},
        {{2, 10, 0, 19045, 1, "", {}, {48}}, "Windows 10 Pro (10.0.19045)"},
        {{2, 10, 0, 19045, 1, "", {}, {4}}, "Windows 10 Enterprise (10.0.19045)"},
        {{2, 10, 0, 19045, 1, "", {}, {101}}, "Windows 10 Home (10.0.19045)"},
        {{2, 10, 0, 19045, 1, "", {}, {121}}, "Windows 10 Education (10.0.19045)"},
        {{2, 10, 0, 19045, 1, "", {}, {1}}, "Windows 10 (10.0.19045)"},
        {{2, 10, 0, 19045, 1, "", {}, {}}, "Windows 10 (10.0.19045)"},
        {{2, 10, 0, 22631, 1, "", {}, {48}}, "Windows 11"},
        {{2, 10, 0, 17763, 3, "", {}, {}}, "Windows Server 2019"},
        {{2, 10, 0, 14393, 3, "", {}, {}}, "Windows Server 2016"},
        {{2, 11, 0, 1, 1, "", {}, {}}, "Unknown"},
        {{3, 10, 0, 1, 1, "", {}, {}}, "Unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsOperatingSystemName(c.v), c.name)
            << c.v.Major << "." << c.v.Minor << "." << c.v.Build;
    for (uint32_t t : {27u, 70u, 72u, 84u, 125u, 126u, 129u, 130u})
        EXPECT_EQ(Windows10EditionName(t), "Windows 10 Enterprise");
    for (uint32_t t : {49u, 161u, 162u})
        EXPECT_EQ(Windows10EditionName(t), "Windows 10 Pro");
    for (uint32_t t : {98u, 99u, 100u})
        EXPECT_EQ(Windows10EditionName(t), "Windows 10 Home");
    EXPECT_EQ(Windows10EditionName(122u), "Windows 10 Education");
}

TEST(ExeInfoSystem, NamesAndFolders) {
    TExeInfo info;
    utsname un{};
    ASSERT_EQ(uname(&un), 0);
    const std::string os = info.OSName();
    EXPECT_NE(os, "Unknown");
    EXPECT_TRUE(os.ends_with(std::string(" (") + un.release + ")")) << os;
    EXPECT_EQ(os.find('"'), std::string::npos) << os;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(info.ComputerName(), host);
    EXPECT_FALSE(info.UserName().empty());
    EXPECT_EQ(info.WindowsDir(), "");
    EXPECT_EQ(info.SystemDir(), "");

    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(info.TempDir(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(info.TempDir(), "/tmp/");

    const fs::path home = fs::temp_directory_path() / ("bds-home-" + std::to_string(getpid()));
    fs::create_directories(home / ".config");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(info.MyDocumentsDir(), home.string() + "/Documents");
    WriteFileAtomic((home / ".config" / "user-dirs.dirs").string(),
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n",
                    0644);
    EXPECT_EQ(info.MyDocumentsDir(), home.string() + "/Dokumente");
    fs::remove_all(home);
}
