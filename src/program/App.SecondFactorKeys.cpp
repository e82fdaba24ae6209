/*
 * Turns the key texts of the configuration into seal keys, and separately reports the first text
 * that does not parse. Both functions decide with ParseSealKey, so a previous key is reported
 * exactly when SealKeysOf drops it.
 */
#include "program/App.SecondFactorKeys.h"

#include "common/Common.Config.h"
#include "program/App.ConfigCheck.h"

namespace {
const char* const KEY_FIX = "set base64url of 32 random bytes (brenmoorDataServer --init-config makes one)";
}

TSealKeys SealKeysOf(const TServerConfig& config) {
    TSealKeys keys;
    if (auto key = ParseSealKey(config.totpEncryptionKey())) keys.Current = *key;
    // Skips an unreadable entry and keeps the order: with the second of three bad, Previous holds
    // the first and third.
    for (const auto& text : config.previousTotpEncryptionKeys())
        if (auto key = ParseSealKey(text)) keys.Previous.push_back(*key);
    return keys;
}

std::string TotpKeysProblem(const TServerConfig& config, const std::string& configFile) {
    if (!config.totpEncryptionKey().empty() && !ParseSealKey(config.totpEncryptionKey()))
        return SettingProblem("totpEncryptionKey", "is not a 32-byte key", configFile, KEY_FIX);
    const auto& previous = config.previousTotpEncryptionKeys();
    // The reported index counts from zero: a bad second entry is named
    // previousTotpEncryptionKeys[1].
    for (size_t i = 0; i < previous.size(); ++i)
        if (!ParseSealKey(previous[i]))
            return SettingProblem("previousTotpEncryptionKeys[" + std::to_string(i) + "]",
                                  "is not a 32-byte key", configFile,
                                  "list earlier keys as they were, or remove it");
    return "";
}
