/*
 * Checks that settings held in memory follow the settings file on disk. It edits the file in
 * different ways and reads after each edit, expecting the new value at once, and compares
 * snapshots where nothing relevant has changed. It uses the process's own settings path and
 * removes that file at the end, so it must not run beside code that needs the file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/Common.Ini.h"
#include "common/Common.LiveSettings.h"

// Every way of changing the settings file is seen by the next read, while reads in between find
// the same snapshot (no file read).
TEST(LiveSettings, EveryKindOfEditIsSeenByTheNextRead) {
    const std::string path = GetIniFileName();
    auto writeInPlace = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
    auto replaceByRename = [&](const std::string& text) {
        std::ofstream(path + ".new") << text;
        std::filesystem::rename(path + ".new", path);
    };
    writeInPlace("[Settings]\nwebClientVersion=1\n");
    EXPECT_EQ(SettingsFileLiveSettings()->WebClientVersion(), "1");
    const auto first = LiveSettings();
    EXPECT_EQ(LiveSettings(), first) << "nothing changed: the same snapshot";

    // The order matters, because each edit starts from the file the previous one left. The
    // appended line lands in [Settings] only because the step before the append left that section
    // last. The first edit keeps the file's length, so a comparison of sizes alone would miss it.
    struct Case {
        const char* what;
        std::function<void()> edit;
        const char* expected;
    } cases[] = {
        {"written in place", [&] { writeInPlace("[Settings]\nwebClientVersion=2\n"); }, "2"},
        {"replaced by a rename", [&] { replaceByRename("[settings]\nWEBCLIENTVERSION = 3\n"); }, "3"},
        {"key removed", [&] { writeInPlace("[Settings]\nother=1\n"); }, ""},
        {"appended to", [&] { std::ofstream(path, std::ios::app) << "webClientVersion=4\n"; }, "4"},
        {"file removed", [&] { std::filesystem::remove(path); }, ""},
        {"file created again", [&] { writeInPlace("[Settings]\nwebClientVersion=5\n"); }, "5"},
        {"truncated", [&] { ::truncate(path.c_str(), 0); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        EXPECT_EQ(SettingsFileLiveSettings()->WebClientVersion(), c.expected);
        EXPECT_EQ(SettingsFileLiveSettings()->WebClientVersion(), c.expected);
    }
    // Another file in the folder leaves the snapshot as it is.
    const auto before = LiveSettings();
    std::ofstream(path + ".other") << "x";
    EXPECT_EQ(LiveSettings(), before);
    std::filesystem::remove(path + ".other");
    std::filesystem::remove(path);
}
