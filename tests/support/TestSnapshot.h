#pragma once

#include <memory>

#include "common/Common.IniEntries.h"

// The settings snapshot a test builds what it starts from, as the start-up does from its own: set
// by UseLoopbackSettings, UseTestSettings or LoadTestIniEntries, or by the test itself.
inline std::unique_ptr<TIniEntries> TestIniEntries;

// Reads the settings file beside the executable into TestIniEntries.
inline void LoadTestIniEntries() {
    TestIniEntries = std::make_unique<TIniEntries>();
}
