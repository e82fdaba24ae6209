/*
 * Tests for the command line parser, the usage text, the choice of whether a display can be used
 * and the Swagger UI address. The parser answers an options struct for arguments it accepts and
 * throws Exception for those it does not. The other functions work from their arguments alone
 * here, so no environment has to be prepared.
 */
#include "program/App.ProgramOptions.h"

#include <gtest/gtest.h>

#include "platform/os/Os.Exception.h"
#include "program/App.Startup.h"

namespace {

TEST(ProgramOptions, Arguments) {
    struct Case {
        std::vector<std::string> args;
        bool headless, help;
    } cases[] = {
        {{}, false, false},
        {{"--headless"}, true, false},
        {{"--help"}, false, true},
        {{"-h", "--headless"}, true, true},
    };
    for (const auto& c : cases) {
        auto options = ParseProgramOptions(c.args);
        EXPECT_EQ(options.Headless, c.headless);
        EXPECT_EQ(options.Help, c.help);
    }
    // Option names match with their case and need their dashes, and an empty argument is unknown
    // too. A good option stands first, so the parser must read on past it and name only the bad
    // one.
    for (std::string bad : {"--Headless", "headless", "-x", ""}) {
        try {
            ParseProgramOptions({"--headless", bad});
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unknown argument: " + bad);
        }
    }
}

TEST(ProgramOptions, OperatorOptions) {
    struct Case {
        std::vector<std::string> args;
        bool version, checkConfig;
        std::string configFile;
        // Rows that stop before these two members expect no InitConfig and an empty StateDir.
        bool initConfig = false;
        std::string stateDir = "";
    } cases[] = {
        {{"--version"}, true, false, ""},
        {{"--check-config", "--config", "/etc/x.json"}, false, true, "/etc/x.json"},
        {{"--config=rel.json", "--headless"}, false, false, "rel.json"},
        // The later file wins, as for any repeated option.
        {{"--config", "a.json", "--config", "b.json"}, false, false, "b.json"},
        {{"--init-config", "--state-dir", "/var/lib/x"}, false, false, "", true, "/var/lib/x"},
        {{"--state-dir=st", "--headless"}, false, false, "", false, "st"},
    };
    for (const auto& c : cases) {
        // front() needs at least one argument, so a row with an empty list cannot be added here.
        SCOPED_TRACE(c.args.front());
        auto options = ParseProgramOptions(c.args);
        EXPECT_EQ(options.Version, c.version);
        EXPECT_EQ(options.CheckConfig, c.checkConfig);
        EXPECT_EQ(options.ConfigFile, c.configFile);
        EXPECT_EQ(options.InitConfig, c.initConfig);
        EXPECT_EQ(options.StateDir, c.stateDir);
    }
    // An option that takes a file or folder is refused both when nothing follows it and when
    // nothing follows its equals sign. The first element spells out its type because the element
    // type of the list cannot be deduced from bare braces.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--config"},
                                                {"--config="},
                                                {"--headless", "--config"},
                                                {"--state-dir"},
                                                {"--state-dir="}}) {
        SCOPED_TRACE(bad.back());
        EXPECT_THROW(ParseProgramOptions(bad), Exception);
    }
}

TEST(ProgramOptions, UsageNamesTheExitCodes) {
    const std::string usage = ProgramUsage();
    // Only these pieces must appear; the wording and layout around them may change freely.
    for (const char* text : {"0 clean stop", "1 start-up failure", "2 bad command line", "--check-config",
                             "--config FILE", "--version", "--state-dir DIR", "--init-config"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

TEST(ProgramOptions, DisplayAvailable) {
    struct Case {
        // Null and empty text both count as absent, and one value with text in it is enough,
        // whichever of the three it is.
        const char *display, *wayland, *platform;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},    {"", "", "", false},
        {":0", nullptr, nullptr, true},        {nullptr, "wayland-0", "", true},
        {nullptr, nullptr, "offscreen", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayAvailable(c.display, c.wayland, c.platform), c.available);
}

TEST(SwaggerUiUrl, JoinsWithOneSlash) {
    struct Case {
        // A slash is added only where the base lacks one. An empty base gets none, which leaves
        // the relative address swaggerui.
        std::string base, url;
    } cases[] = {
        {"http://localhost:2004/korvl/brenmoor/auth", "http://localhost:2004/korvl/brenmoor/auth/swaggerui"},
        {"http://localhost:2004/korvl/brenmoor/api/", "http://localhost:2004/korvl/brenmoor/api/swaggerui"},
        {"", "swaggerui"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwaggerUiUrl(c.base), c.url);
}

} // namespace
