#pragma once

#include <string>

#include "services/Auth.SecretSeal.h"

class TServerConfig;

// The second-factor keys of the server configuration (totpEncryptionKey seals,
// previousTotpEncryptionKeys only open), read into the key bytes the auth service uses. Keys that
// cannot be read are left out; TotpKeysProblem says so first.
TSealKeys SealKeysOf(const TServerConfig& config);

// The first key of the two settings that is not base64url of 32 bytes, as SettingProblem writes it,
// or "". An empty totpEncryptionKey is no problem here: a user with a second factor is then refused
// at sign-in, with a line in the log.
std::string TotpKeysProblem(const TServerConfig& config, const std::string& configFile);
