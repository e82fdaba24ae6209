/*
 * Tests for loading and saving the JSON server configuration and for loading the ini settings,
 * both held in process-wide globals. The files are found from the executable's path, so each test
 * first calls RunInOwnFolder and returns at once when that answers false. A test then puts a file
 * at the derived path, calls the load, and compares the globals, and often the captured log lines,
 * with what it expects. The globals and the log capture outlive a single load, so tests that load
 * repeatedly reset them in between.
 */
#include "program/App.Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/Common.LiveSettings.h"
#include "common/Common.Logging.h"
#include "platform/json/Json.Members.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "support/OwnFolder.h"

namespace fs = std::filesystem;

namespace {

// Keeps the text of every entry logged through the process logger.
class TLines : public ILogAppender {
public:
    // Level and message are joined into one text, so a single comparison covers both: a message
    // "-- Config file found." at level 1 is kept as "1 -- Config file found.".
    void Send(int logLevel, const std::shared_ptr<ILog>& log) override {
        Lines.push_back(std::to_string(logLevel) + " " + log->GetMessage());
    }
    std::vector<std::string> Lines;
};

std::shared_ptr<TLines> CaptureLog() {
    // The static initializer runs once per process, so the appender is registered once however
    // many tests call this. A second registration would record each line twice. Later calls hand
    // out the same object, emptied.
    static auto lines = [] {
        auto l = std::make_shared<TLines>();
        Logger().AddAppender(l);
        return l;
    }();
    lines->Lines.clear();
    return lines;
}

struct TValues {
    // The tables fill these by position, and since they are all strings a swapped pair would still
    // compile. The order must stay the one that Current() uses.
    std::string url, secret, admin, web, reports;
    bool operator==(const TValues&) const = default;
};

// The strings are copied, so the result stays valid after gServerConfig is replaced. gServerConfig
// must not be null.
TValues Current() {
    return {gServerConfig->url(), gServerConfig->jwtTokenSecret(), gServerConfig->adminPassword(),
            gServerConfig->webAppFolder(), gServerConfig->reportsFolder()};
}

const TValues kDefaults{"http://localhost:2004/korvl/brenmoor/", "", "", "static", ""};

// Worked out here rather than taken from GetConfigFileName(), which answers serverconfig.json when
// the current directory holds one.
std::string ExeConfigPath() {
    return ChangeFileExt(GetExecutablePath(), ".json");
}

} // namespace

TEST(ServerConfig, FirstRunWritesTheDefaultsBesideTheExecutable) {
    if (!RunInOwnFolder()) return;
    auto log = CaptureLog();
    EXPECT_EQ(Current(), kDefaults);
    const std::string path = ExeConfigPath();
    EXPECT_EQ(GetConfigFileName(), path);

    LoadServerConfig();
    // With no file to read, the defaults are written out first and the values logged afterwards.
    // The TServerConfig.Create lines are absent because nothing is parsed.
    EXPECT_EQ(log->Lines, (std::vector<std::string>{
                              "1 --LoadServerConfig - start",
                              "1 -- Config file: " + path,
                              "1 -- Config file not found.",
                              "1 -- ServerConfig saved to file: " + path,
                              "1 --- Server Config Values ---",
                              "1 -- url: http://localhost:2004/korvl/brenmoor/ [default]",
                              "1 -- adminPassword:  [default]",
                              "1 -- jwtTokenSecret: [from config/default]",
                              "1 -- webAppFolder: static [default]",
                              "1 -- reportsFolder:  [default]",
                              "1 --LoadServerConfig - end",
                          }));
    // The bytes are compared exactly, so the order of the members and the lack of blanks are part
    // of what is checked.
    EXPECT_EQ(ReadFileBytes(path), R"({"url":"http://localhost:2004/korvl/brenmoor/","jwtTokenSecret":"",)"
                                   R"("adminPassword":"","webAppFolder":"static","reportsFolder":""})");
    struct stat st {};
    stat(path.c_str(), &st);
    // The file holds the token secret and the admin password, so only its owner may read or write
    // it. The mask drops the file type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileExists("serverconfig.json")); // never written to the current directory
    EXPECT_EQ(Current(), kDefaults);

    // A file in the current directory is preferred to the one beside the executable.
    WriteFileAtomic("serverconfig.json", R"({"url":"http://here/"})", 0644);
    EXPECT_EQ(GetConfigFileName(), "serverconfig.json");
    LoadServerConfig();
    EXPECT_EQ(gServerConfig->url(), "http://here/");
}

TEST(ServerConfig, LoadingTable) {
    if (!RunInOwnFolder()) return;
    auto log = CaptureLog();
    struct Case {
        // Written to the file unchanged. The UTF-16 rows contain zero bytes, so they give their
        // length: 2 bytes of mark and 11 characters of 2 bytes make 24.
        std::string name, bytes;
        // The texts are expected in UTF-8 whatever the file's encoding: the Windows-1252 byte 80
        // is the euro sign and comes back as E2 82 AC.
        TValues expected;
        std::string error = {}; // the failure's message; "*" for any failure
    } cases[] = {
        {"only url", R"({"url":"http://h:1/x"})", {"http://h:1/x", "", "", "static", ""}},
        {"all, any layout",
         "{\r\n  \"reportsFolder\" : \"r\",\n\t\"webAppFolder\":\"w\", \"adminPassword\":\"a\",\n"
         "\"jwtTokenSecret\":\"s\", \"url\":\"u\" }\n",
         {"u", "s", "a", "w", "r"}},
        {"names match with their case", R"({"URL":"x","WebAppFolder":"y"})", kDefaults},
        {"other members skipped",
         R"({"//":"comment","n":5,"o":{"url":7},"a":[1,{}],"url":"kept"})",
         {"kept", "", "", "static", ""}},
        {"null gives empty", R"({"webAppFolder":null,"url":null})", {"", "", "", "", ""}},
        {"a later repetition wins", R"({"url":"a","url":"b"})", {"b", "", "", "static", ""}},
        {"escapes and unicode",
         R"({"webAppFolder":"static\\app\u00e4\/","reportsFolder":"\ud83d\ude00"})",
         {kDefaults.url, "", "", "static\\app\xC3\xA4/", "\xF0\x9F\x98\x80"}},
        {"UTF-8 mark",
         "\xEF\xBB\xBF{\"webAppFolder\":\"\xC3\xA4\"}",
         {kDefaults.url, "", "", "\xC3\xA4", ""}},
        {"UTF-16 LE mark",
         std::string("\xFF\xFE{\0\"\0u\0r\0l\0\"\0:\0\"\0\xE4\0\"\0}\0", 24),
         {"\xC3\xA4", "", "", "static", ""}},
        {"UTF-16 BE mark",
         std::string("\xFE\xFF\0{\0\"\0u\0r\0l\0\"\0:\0\"\0\xE4\0\"\0}", 24),
         {"\xC3\xA4", "", "", "static", ""}},
        {"Windows-1252 without a mark",
         "{\"webAppFolder\":\"caf\xE9 \x80\"}",
         {kDefaults.url, "", "", "caf\xC3\xA9 \xE2\x82\xAC", ""}},
        {"a number", R"({"url":"x","webAppFolder":5})", {}, "Invalid string JSON value at $.webAppFolder"},
        {"true", R"({"adminPassword":true})", {}, "Invalid string JSON value at $.adminPassword"},
        {"an object", R"({"url":{}})", {}, "Invalid string JSON value at $.url"},
        {"an array, before a good repetition",
         R"({"url":[],"url":"x"})",
         {},
         "Invalid string JSON value at $.url"},
        {"not JSON", R"({"url":"x",})", {}, "*"},
        {"trailing text", R"({"url":"x"} x)", {}, "*"},
        {"empty file", "", {}, "*"},
        {"top-level null", "null", {}, "*"},
        {"top-level array", R"([{"url":"x"}])", {}, "*"},
        {"top-level string", R"("x")", {}, "*"},
    };
    const std::string path = ExeConfigPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The url "before" marks the configuration in use ahead of the load. A failed load must
        // leave it there, and a successful one must not let it through: the row whose names differ
        // in case expects the default url, so members missing from the file take defaults and not
        // the current values.
        gServerConfig = std::make_unique<TServerConfig>();
        gServerConfig->SetUrl("before");
        WriteFileAtomic(path, c.bytes, 0600);
        // Emptied for each row, so that the last line looked at below comes from this load.
        log->Lines.clear();
        if (c.error.empty()) {
            LoadServerConfig();
            EXPECT_EQ(Current(), c.expected);
            continue;
        }
        try {
            LoadServerConfig();
            ADD_FAILURE() << "no exception";
        } catch (const EJsonParseError& e) {
            if (c.error != "*") {
                EXPECT_EQ(e.Message(), c.error);
            }
        }
        EXPECT_EQ(gServerConfig->url(), "before"); // the configuration in use stays
        // The end line is logged even when parsing fails, and nothing after it. The lines about
        // replacing the configuration belong to a successful load only.
        EXPECT_EQ(log->Lines.back(), "1 --TServerConfig.Create - end");
    }
}

TEST(ServerConfig, LogLinesOfALoadedFile) {
    if (!RunInOwnFolder()) return;
    auto log = CaptureLog();
    const std::string path = ExeConfigPath();
    WriteFileAtomic(
        path,
        R"({"url":"http://localhost:2004/korvl/brenmoor","adminPassword":"pa55",)"
        R"("jwtTokenSecret":"t0ken-secret","webAppFolder":"static","reportsFolder":"static\\reports\\"})",
        0600);
    LoadServerConfig();
    // The tag comes from comparing values, not from whether the file names the setting:
    // webAppFolder is in the file but equals the default, so it says [default], while the url
    // lacks the default's last slash and says [from config]. The password's value is left out of
    // its line, and the secret's line shows neither the value nor which source it had.
    EXPECT_EQ(log->Lines, (std::vector<std::string>{
                              "1 --LoadServerConfig - start",
                              "1 -- Config file: " + path,
                              "1 -- Config file found.",
                              "1 --TServerConfig.Create - start",
                              "1 --TServerConfig.Create - end",
                              "1 -- localConfig loaded from config file",
                              "1 -- serverConfig.Free - called",
                              "1 -- serverConfig := localConfig - called",
                              "1 --- Server Config Values ---",
                              "1 -- url: http://localhost:2004/korvl/brenmoor [from config]",
                              "1 -- adminPassword:  [from config]",
                              "1 -- jwtTokenSecret: [from config/default]",
                              "1 -- webAppFolder: static [default]",
                              "1 -- reportsFolder: static\\reports\\ [from config]",
                              "1 --LoadServerConfig - end",
                          }));
}

TEST(ServerConfig, SaveAndLoadRoundTrip) {
    if (!RunInOwnFolder()) return;
    CaptureLog();
    gServerConfig->SetUrl("http://h/p/\"q\"");
    gServerConfig->SetJwtTokenSecret(std::string("a\\b\b\t\n\f\r\x01\x1f\0z", 12));
    gServerConfig->SetAdminPassword("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    gServerConfig->SetWebAppFolder("/srv/web app/");
    gServerConfig->SetReportsFolder("static\\reports\\");
    const TValues saved = Current();
    const std::string path = GetExecutableDir() + "saved.json";
    SaveServerConfig(path);
    EXPECT_EQ(ReadFileBytes(path),
              std::string(R"({"url":"http://h/p/\"q\"","jwtTokenSecret":"a\\b\b\t\n\f\r\u0001\u001F\u0000z",)"
                          "\"adminPassword\":\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\","
                          R"("webAppFolder":"/srv/web app/","reportsFolder":"static\\reports\\"})"));
    WriteFileAtomic(ExeConfigPath(), ReadFileBytes(path), 0600);
    // A new configuration holds none of the values set above, so a match after the load shows that
    // they came from the file.
    gServerConfig = std::make_unique<TServerConfig>();
    LoadServerConfig();
    EXPECT_EQ(Current(), saved);

    // An empty name saves to the configuration file's name.
    fs::remove(ExeConfigPath());
    SaveServerConfig("");
    EXPECT_TRUE(FileExists(ExeConfigPath()));
}

TEST(ServerConfig, AFileThatCannotBeWrittenStopsTheLoad) {
    if (!RunInOwnFolder()) return;
    auto log = CaptureLog();
    fs::create_directory(ExeConfigPath()); // a folder where the file should go
    // The folder does not count as a configuration file, so the load takes the first-run path and
    // fails when it tries to write the defaults.
    EXPECT_THROW(LoadServerConfig(), EInOutError);
    EXPECT_EQ(Current(), kDefaults);
    EXPECT_EQ(log->Lines.back(), "1 -- Config file not found.");
    // Saving does not create a missing parent folder.
    EXPECT_THROW(SaveServerConfig(GetExecutableDir() + "missing/x.json"), EInOutError);
}

TEST(IniEntries, SnapshotBesideTheExecutable) {
    if (!RunInOwnFolder()) return;
    const std::string path = GetIniFileName();
    EXPECT_EQ(path, ChangeFileExt(GetExecutablePath(), ".ini"));
    EXPECT_EQ(ExtractFilePath(path), GetExecutableDir());

    // No settings file: every default.
    EXPECT_EQ(gIniEntries, nullptr);
    LoadIniEntries();
    ASSERT_NE(gIniEntries, nullptr);
    EXPECT_EQ(gIniEntries->consoleLogLevel(), 3);
    EXPECT_EQ(gIniEntries->fileLogLevel(), 3);
    EXPECT_EQ(gIniEntries->logFileNum(), 0);
    EXPECT_EQ(gIniEntries->dbServer(), "localhost");
    EXPECT_EQ(gIniEntries->dbPort(), 0);
    EXPECT_EQ(gIniEntries->dbDatabase(), "quorndb");
    EXPECT_EQ(gIniEntries->dbUsername(), "qmxuser");
    EXPECT_EQ(gIniEntries->dbPassword(), "");
    EXPECT_EQ(SettingsFileLiveSettings()->WebClientVersion(), "");

    // Section and key names match without regard to case, $10 is hexadecimal for 16, and the
    // quotes keep the password's outer blanks and its semicolon.
    WriteFileAtomic(path,
                    "[settings]\nconsoleloglevel=$10\nFileLogLevel=5\nLogFileNum=41\nwebClientVersion=2.1.0\n"
                    "[Database]\nServer=db\nPort=3307\nDatabase=d\nUsername=u\nPassword=\" p;w \"\n",
                    0644);
    // This pointer does not keep the snapshot alive, so it is read only before the next load.
    const TIniEntries* first = gIniEntries.get();
    EXPECT_EQ(first->consoleLogLevel(), 3); // a snapshot never changes
    LoadIniEntries();
    EXPECT_EQ(gIniEntries->consoleLogLevel(), 16);
    EXPECT_EQ(gIniEntries->fileLogLevel(), 5);
    EXPECT_EQ(gIniEntries->logFileNum(), 41);
    EXPECT_EQ(gIniEntries->dbServer(), "db");
    EXPECT_EQ(gIniEntries->dbPort(), 3307);
    EXPECT_EQ(gIniEntries->dbDatabase(), "d");
    EXPECT_EQ(gIniEntries->dbUsername(), "u");
    EXPECT_EQ(gIniEntries->dbPassword(), " p;w ");
    EXPECT_EQ(SettingsFileLiveSettings()->WebClientVersion(), "2.1.0");
}
