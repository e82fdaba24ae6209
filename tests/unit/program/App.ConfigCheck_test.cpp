/*
 * Table tests for the start-up checks that turn an unusable setting into a sentence for the
 * operator. The secret, url and proxy checks get their values from memory, while the form checks
 * read an ini file written afresh for each row. An empty string, or an empty list of problems,
 * means the value is accepted. The path passed to a check is only quoted in its message, which is
 * why /cfg.json and /x.ini need not exist.
 */
#include "program/App.ConfigCheck.h"

#include <gtest/gtest.h>

#include "common/Common.Config.h"
#include "common/Common.IniEntries.h"

#include <cstdio>
#include <fstream>

namespace {

// The secret and url checks name the setting, the file and the fix, and pass exactly the values a
// start can serve with.
TEST(ConfigCheck, SecretAndUrlProblems) {
    struct Case {
        std::string url, secret, problem;
    } cases[] = {
        {"http://localhost:2004/korvl/brenmoor/", std::string(32, 's'), ""},
        {"http://localhost:2004/korvl/brenmoor/", std::string(31, 's'),
         "jwtTokenSecret is 31 bytes long in /cfg.json: set a secret of at least 32 bytes"},
        {"http://localhost:2004/korvl/brenmoor/", "",
         "jwtTokenSecret is empty in /cfg.json: set a secret of at least 32 bytes"},
        {"HTTP://127.0.0.1/", std::string(64, 's'), ""},
        {"https://localhost:2004/x/", std::string(32, 's'), ""},
        {"ftp://localhost/", std::string(32, 's'),
         "url \"ftp://localhost/\" is not an http or https URL in /cfg.json: use http://host:port/path/ or "
         "https://host:port/path/"},
        {"localhost:2004", std::string(32, 's'), "url \"localhost:2004\" is not a URL in /cfg.json: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.secret);
        TServerConfig config;
        config.SetUrl(c.url);
        config.SetJwtTokenSecret(c.secret);
        // Joining both answers makes a row with an empty problem demand that both checks pass, so
        // a failing row should spoil one setting only.
        std::string problem = SecretProblem(config, "/cfg.json") + UrlProblem(config, "/cfg.json");
        // An expected text that ends in a space is a prefix: for localhost:2004 the advice after
        // the colon is left open. The empty test comes first because back() on an empty string is
        // undefined.
        if (c.problem.empty() || c.problem.back() != ' ')
            EXPECT_EQ(problem, c.problem);
        else
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    }
}

TEST(ConfigCheck, TrustedProxiesProblemNamesTheBadEntry) {
    EXPECT_EQ(TrustedProxiesProblem("", "/x.ini"), "");
    EXPECT_EQ(TrustedProxiesProblem("10.0.0.5, fd00::/8", "/x.ini"), "");
    EXPECT_EQ(TrustedProxiesProblem("10.0.0.5, lb.example", "/x.ini"),
              "[Security] TrustedProxies \"lb.example\" is not an IP address or range in /x.ini: list the "
              "balancers' addresses such as 10.0.0.5 or 10.0.0.0/24, separated by commas");
}

// The settings that name a form or a list: a value the server cannot use is a start-up problem
// that names the setting, the value and the fix.
TEST(ConfigCheck, SettingsFormProblemsNameTheValue) {
    struct Case {
        std::string settings;
        std::vector<std::string> problems;
    } cases[] = {
        {"", {}},
        {"[Settings]\nLogFormat=JSON\n", {}},
        {"[Settings]\nLogFormat=text\n", {}},
        {"[Settings]\nLogFormat=xml\n",
         {"[Settings] LogFormat \"xml\" is not a log form in /x.ini: write text (the default) or json"}},
        {"[Http]\nCorsAllowedOrigins=https://a.example, http://b.example:8080\nCorsMaxAge=600\n", {}},
        {"[Http]\nCorsAllowedOrigins=https://a.example/app\nCorsMaxAge=-1\n",
         {"[Http] CorsAllowedOrigins \"https://a.example/app\" is not an origin in /x.ini: write * or "
          "origins "
          "such as https://app.example, separated by commas",
          "[Http] CorsMaxAge -1 is negative in /x.ini: write the seconds, or 0 to send no max age"}},
    };
    const std::string path = ::testing::TempDir() + "form-problems.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // TIniEntries reads it. Opening it also drops the previous row's text.
        std::ofstream(path) << c.settings;
        // The lists are compared whole, so the order counts too: the origins problem comes before
        // the max age one.
        EXPECT_EQ(SettingsFormProblems(TIniEntries(path), "/x.ini"), c.problems);
    }
    std::remove(path.c_str());
}

} // namespace
