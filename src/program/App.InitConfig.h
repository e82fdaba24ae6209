#pragma once

#include <string>

// The length of the token secret a new configuration gets, in random bytes before encoding.
constexpr size_t NEW_SECRET_BYTES = 32;

// --init-config: writes a first configuration to the configuration file a start would read (the
// --config file, else the default one of the state folder): the defaults with a random token
// secret of NEW_SECRET_BYTES bytes (base64url), owner-only (0600). With a state folder, the default
// web-app folder "static" is written as the web client installed beside the executable, whose path
// the state folder does not hold. Then, when there is no settings file where a start reads it, an
// example one (ExampleSettingsText: every key commented out at its default), owner-only. An
// existing file is never replaced. Writes what it did to out; returns 0 when the files were written
// or already existed, 1 when one could not be written.
int RunInitConfig(std::string& out);
