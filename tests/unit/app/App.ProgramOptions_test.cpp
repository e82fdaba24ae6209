/*
 * Table-driven checks of three start-up helpers: the command-line parser, the test for a usable
 * display, and the builder of the Swagger UI address.
 */
#include "app/App.ProgramOptions.h"

#include <gtest/gtest.h>

#include "app/App.Startup.h"
#include "platform/os/Os.Exception.h"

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
    // Matching is exact and case-sensitive, and the empty string is an unknown argument too. Each
    // bad one follows a valid --headless, so an accepted argument before it does not stop the
    // parser from throwing.
    for (std::string bad : {"--Headless", "headless", "-x", ""}) {
        try {
            ParseProgramOptions({"--headless", bad});
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unknown argument: " + bad);
        }
    }
}

TEST(ProgramOptions, DisplayAvailable) {
    // Null and empty both count as not set; one non-empty value of the three is enough.
    struct Case {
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
    // A base that ends in a slash gets no second one, and an empty base gives a relative address
    // without a leading slash.
    struct Case {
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
