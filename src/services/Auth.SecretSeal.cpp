/*
 * Seals short secrets into text with AES-256-GCM and opens them again. The text is the version, an
 * id of the key and the base64url of nonce, ciphertext and tag, joined by dots. The id picks the
 * key among the current and previous ones, so values sealed before a key change still open while
 * the old key is listed. Sealing throws when it fails; opening answers nothing for malformed text,
 * an unknown key or a tag that does not match.
 */
#include "services/Auth.SecretSeal.h"

#include <memory>

#include <openssl/evp.h>

#include "platform/os/Os.Base64.h"
#include "platform/os/Os.Digest.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Random.h"

namespace {

// Nonce and tag add 28 bytes to each box: a 20-byte plaintext makes one of 48.
constexpr size_t NONCE_BYTES = 12;
constexpr size_t TAG_BYTES = 16;
constexpr std::string_view VERSION = "v1";

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

TCipherContext NewContext() {
    TCipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw Exception("AES-256-GCM is not available");
    return context;
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The cipher reads 32 bytes of key without being told a length, so the caller must have checked
// the size.
std::optional<std::string> OpenWith(std::string_view key, std::string_view box, std::string_view associated) {
    // With fewer than 28 bytes the subtractions below would wrap around. Exactly 28 is allowed and
    // means an empty plaintext.
    if (box.size() < NONCE_BYTES + TAG_BYTES) return std::nullopt;
    const std::string_view nonce = box.substr(0, NONCE_BYTES);
    const std::string_view tag = box.substr(box.size() - TAG_BYTES);
    const std::string_view ciphertext = box.substr(NONCE_BYTES, box.size() - NONCE_BYTES - TAG_BYTES);
    auto context = NewContext();
    std::string plaintext(ciphertext.size(), '\0');
    int length = 0, last = 0;
    // The associated data goes in with no output buffer, as it is authenticated but not decrypted.
    // The tag must be set before the final call, which compares it; until that succeeds the
    // plaintext is unproven, so it is dropped on failure.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(associated),
                          static_cast<int>(associated.size())) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                          Bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, const_cast<char*>(tag.data())) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length,
                            &last) != 1)
        return std::nullopt;
    return plaintext;
}

} // namespace

// Eight hexadecimal digits are only a hint. Two keys could share an id, and the tag decides which
// one fits.
std::string SealKeyId(std::string_view key) {
    return Sha256Hex("totp-key" + std::string(key)).substr(0, 8);
}

std::optional<std::string> ParseSealKey(std::string_view text) {
    std::string url(text);
    // Accept the standard alphabet too (openssl rand -base64 32), with or without padding.
    for (char& c : url)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!url.empty() && url.back() == '=')
        url.pop_back();
    auto key = Base64UrlDecode(url);
    if (!key || key->size() != SEAL_KEY_BYTES) return std::nullopt;
    return key;
}

std::string SealKeyText(std::string_view key) {
    return Base64UrlEncode(key);
}

std::string Seal(std::string_view key, std::string_view plaintext, std::string_view associated) {
    if (key.size() != SEAL_KEY_BYTES) throw Exception("the sealing key is not 32 bytes long");
    // Fresh for each call, because GCM loses its protection when a nonce repeats under the same
    // key.
    const std::string nonce = RandomBytes(NONCE_BYTES);
    auto context = NewContext();
    // GCM ciphertext is as long as its plaintext, so the tag's place is known before encrypting.
    std::string box = nonce + std::string(plaintext.size() + TAG_BYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data()) + NONCE_BYTES;
    int length = 0, last = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(associated),
                          static_cast<int>(associated.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &length, Bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + length, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, out + plaintext.size()) != 1)
        throw Exception("AES-256-GCM sealing failed");
    return std::string(VERSION) + "." + SealKeyId(key) + "." + Base64UrlEncode(box);
}

// For "v1.0a1b2c3d.X" the dots are at 2 and 11, so the id is the 8 characters from 3.
std::string SealedKeyId(std::string_view sealed) {
    const size_t first = sealed.find('.');
    const size_t second = first == std::string_view::npos ? first : sealed.find('.', first + 1);
    if (second == std::string_view::npos || sealed.substr(0, first) != VERSION) return "";
    return std::string(sealed.substr(first + 1, second - first - 1));
}

std::optional<std::string> Unseal(const TSealKeys& keys, std::string_view sealed,
                                  std::string_view associated) {
    const std::string id = SealedKeyId(sealed);
    if (id.empty()) return std::nullopt;
    // Skips version, id and both dots: 2 + 1 + 8 + 1 = 12 characters for an eight-digit id.
    const auto box = Base64UrlDecode(sealed.substr(VERSION.size() + 1 + id.size() + 1));
    if (!box) return std::nullopt;
    auto tryKey = [&](const std::string& key) -> std::optional<std::string> {
        if (key.size() != SEAL_KEY_BYTES || SealKeyId(key) != id) return std::nullopt;
        return OpenWith(key, *box, associated);
    };
    if (auto plain = tryKey(keys.Current)) return plain;
    // A key that fails does not end the search, as a later one may have the same id.
    for (const auto& key : keys.Previous)
        if (auto plain = tryKey(key)) return plain;
    return std::nullopt;
}
