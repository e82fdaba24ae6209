#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/TestSnapshot.h"

// For tests that start server modules without a settings file: a settings snapshot whose only entry
// is [Http] ListenAddress=127.0.0.1, so that the servers listen on the loopback address only, never
// on every interface of the machine. Read from a temporary file of this process, removed again.
inline void UseLoopbackSettings() {
    std::string path = (std::filesystem::temp_directory_path() / "bds-settings-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary settings file");
    const std::string text = "[Http]\nListenAddress=127.0.0.1\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written) TestIniEntries = std::make_unique<TIniEntries>(path);
    ::unlink(path.c_str());
    if (!written) throw std::runtime_error("cannot write " + path);
}

// The same for every test of a file, set up before the first:
//   const auto* const LOOPBACK = ::testing::AddGlobalTestEnvironment(new TLoopbackSettings);
class TLoopbackSettings : public ::testing::Environment {
public:
    void SetUp() override { UseLoopbackSettings(); }
};
