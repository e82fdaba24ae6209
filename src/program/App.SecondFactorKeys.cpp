#include "program/App.SecondFactorKeys.h"

#include "common/Common.Config.h"
#include "program/App.ConfigCheck.h"

namespace {
const char* const KEY_FIX = "set base64url of 32 random bytes (brenmoorDataServer --init-config makes one)";
}

TSealKeys SealKeysOf(const TServerConfig& AConfig) {
    TSealKeys keys;
    if (auto key = ParseSealKey(AConfig.totpEncryptionKey())) keys.Current = *key;
    for (const auto& text : AConfig.previousTotpEncryptionKeys())
        if (auto key = ParseSealKey(text)) keys.Previous.push_back(*key);
    return keys;
}

std::string TotpKeysProblem(const TServerConfig& AConfig, const std::string& AConfigFile) {
    if (!AConfig.totpEncryptionKey().empty() && !ParseSealKey(AConfig.totpEncryptionKey()))
        return SettingProblem("totpEncryptionKey", "is not a 32-byte key", AConfigFile, KEY_FIX);
    const auto& previous = AConfig.previousTotpEncryptionKeys();
    for (size_t i = 0; i < previous.size(); ++i)
        if (!ParseSealKey(previous[i]))
            return SettingProblem("previousTotpEncryptionKeys[" + std::to_string(i) + "]",
                                  "is not a 32-byte key", AConfigFile,
                                  "list earlier keys as they were, or remove it");
    return "";
}
