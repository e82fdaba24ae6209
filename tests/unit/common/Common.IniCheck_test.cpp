#include "common/Common.IniCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/Common.IniEntries.h"
#include "common/Common.SettingsKeys.h"

namespace fs = std::filesystem;

namespace {

// A settings file of its own for each case, removed at the end.
struct TSettingsFile {
    fs::path Path = fs::temp_directory_path() / ("bds-inicheck-" + std::to_string(::getpid()) + ".ini");
    explicit TSettingsFile(const std::string& text) { std::ofstream(Path, std::ios::binary) << text; }
    ~TSettingsFile() { fs::remove(Path); }
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Each broken file gives exactly the problems listed, each naming the file and the line; a file
// without mistakes (comments, blanks, quotes, any case, hexadecimal) gives none.
TEST(SettingsFileProblems, NameFileLineAndTheNearestKnownName) {
    struct TCase {
        const char* Name;
        const char* Text;
        std::vector<std::string> Expected; // "<line>: <text>", the file's path before it
    } cases[] = {
        {"clean",
         "; comment\n# another\n\n[settings]\nconsoleloglevel = 5\n[Database]\nPort=0x0CEA\n"
         "Password=\"a;b\"\n[Http]\nMetricsEnabled=OFF\n",
         {}},
        {"misspelt key",
         "[Settings]\nConsoleLogLevl=5\n",
         {"2: unknown key ConsoleLogLevl in [Settings] is not read: did you mean ConsoleLogLevel?"}},
        {"key of another section",
         "[Http]\nPoolSize=3\n",
         {"2: unknown key PoolSize in [Http] is not read: it belongs under [Database]"}},
        {"unknown key, nothing near",
         "[Http]\nZzzzzzzzzzzz=1\n",
         {"2: unknown key Zzzzzzzzzzzz in [Http] is not read"}},
        {"misspelt section",
         "[Databse]\nPort=1\n",
         {"1: unknown section [Databse] and its keys are not read: did you mean [Database]?"}},
        {"duplicate key",
         "[Database]\nPoolSize=2\nServer=db\npoolsize=8\n",
         {"4: [Database] poolsize again (first at line 2): only the first is read"}},
        {"duplicate section",
         "[Http]\nIoThreads=2\n[Security]\n[HTTP]\nIoThreads=4\nCorsMaxAge=60\n",
         {"4: section [HTTP] again (first at line 1): only the first is read, so the keys below are not"}},
        {"not a number",
         "[Database]\nPoolSize=abc\n",
         {"2: [Database] PoolSize \"abc\" is not a whole number: the default 0 is used"}},
        {"out of range",
         "[Database]\nPort=70000\n[Settings]\nFileLogLevel=-1\n",
         {"2: [Database] Port 70000 is out of range: write a number from 0 to 65535",
          "4: [Settings] FileLogLevel -1 is out of range: write a number from 0 to 5"}},
        {"not a switch",
         "[Security]\nRefreshTokens=maybe\n",
         {"2: [Security] RefreshTokens \"maybe\" is not on or off (1, true, yes; 0, false, no): the default "
          "off "
          "is used"}},
        {"before any section",
         "Port=5\n[Database]\n",
         {"1: key Port before any section is not read: put it under [Database]"}},
        {"stray line",
         "[Http]\nIoThreads 4\n",
         {"2: neither [section], key=value, nor a comment (;): \"IoThreads 4\" is not read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSettingsFile file(c.Text);
        std::vector<std::string> expected;
        for (const auto& line : c.Expected)
            expected.push_back(file.Path.string() + ":" + line);
        EXPECT_EQ(Joined(SettingsFileProblems(file.Path.string())), Joined(expected));
    }
    EXPECT_TRUE(SettingsFileProblems("/nonexistent/bds.ini").empty());
}

// The reads stay as they were: the first key and section win, a bad value gives the default.
TEST(SettingsFileProblems, TheReadsKeepTakingTheFirstAndTheDefault) {
    TSettingsFile file("[Database]\nPoolSize=abc\nServer=first\nServer=second\n[Http]\nIoThreads=2\n"
                       "[Http]\nIoThreads=7\n");
    const TIniEntries ini(file.Path.string());
    EXPECT_EQ(ini.dbPoolSize(), 0);
    EXPECT_EQ(ini.dbServer(), "first");
    EXPECT_EQ(ini.httpIoThreads(), 2);
}

// The example file names every known key once, commented out with its default, and reads as the
// defaults; the check finds nothing in it, nor in it with every key uncommented.
TEST(ExampleSettings, ListsEveryKeyCommentedAndChecksClean) {
    const std::string text = ExampleSettingsText();
    for (const auto& key : SettingsKeys()) {
        SCOPED_TRACE(key.Key);
        EXPECT_NE(text.find(std::string("\n;") + key.Key + "=" + key.Default + "\n"), std::string::npos);
    }
    TSettingsFile commented(text);
    EXPECT_TRUE(SettingsFileProblems(commented.Path.string()).empty());
    const TIniEntries defaults(commented.Path.string());
    EXPECT_EQ(defaults.fileLogLevel(), 3);
    EXPECT_EQ(defaults.dbDatabase(), "quorndb");
    TSettingsFile uncommented(std::regex_replace(text, std::regex("\n;([A-Za-z]+=)"), "\n$1"));
    EXPECT_EQ(Joined(SettingsFileProblems(uncommented.Path.string())), "");
    const TIniEntries set(uncommented.Path.string());
    EXPECT_EQ(set.httpCorsAllowedOrigins(), "*");
    EXPECT_EQ(set.accessTokenMinutes(), 1440);
}

// The README's settings table and the known keys are the same list, so a new key is documented and
// checked alike.
TEST(ExampleSettings, KnownKeysAreTheReadmesSettingsTable) {
    std::ifstream readme(std::string(BDS_SOURCE_DIR) + "/README.md");
    std::string line, documented, known;
    const std::regex row(R"(^\| `\[([A-Za-z]+)\]` \| `([A-Za-z]+)` \|)");
    while (std::getline(readme, line))
        if (std::smatch m; std::regex_search(line, m, row))
            documented += m[1].str() + " " + m[2].str() + "\n";
    for (const auto& key : SettingsKeys())
        known += std::string(key.Section) + " " + key.Key + "\n";
    EXPECT_EQ(documented, known);
}

} // namespace
