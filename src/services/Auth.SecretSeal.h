#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// AES-256-GCM sealing of the second-factor secrets kept in the database. A sealed value reads
// "v1.<key id>.<base64url of nonce, ciphertext and tag>": the key id (a digest of the key, never
// the key) says which key of the configuration opens it, so that a key can be replaced while rows
// sealed with the old one are still read. The associated data binds a sealed value to its row
// (the user id), so a value copied to another row does not open.
inline constexpr size_t SEAL_KEY_BYTES = 32;

// The keys of the configuration: the current one seals, every one opens. Keys are raw bytes.
struct TSealKeys {
    std::string Current;
    std::vector<std::string> Previous;
    bool Empty() const { return Current.empty(); }
};

// The id of a key: 8 hexadecimal digits of SHA-256("totp-key" + key).
std::string SealKeyId(std::string_view key);
// Reads a key of the configuration (base64url or base64 of SEAL_KEY_BYTES bytes); none when it is not one.
std::optional<std::string> ParseSealKey(std::string_view text);
// The configuration's form of a key.
std::string SealKeyText(std::string_view key);

// Seals plaintext with the key. Raises Exception when the key is not SEAL_KEY_BYTES long.
std::string Seal(std::string_view key, std::string_view plaintext, std::string_view associated);
// Opens a sealed value with whichever of the keys it names; none when no key matches or it does not
// open (a wrong key, a changed value, other associated data).
std::optional<std::string> Unseal(const TSealKeys& keys, std::string_view sealed,
                                  std::string_view associated);
// The key id a sealed value names ("" for a value of another form).
std::string SealedKeyId(std::string_view sealed);
