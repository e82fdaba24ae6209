/*
 * Issues and opens TLS session tickets with keys that belong to the process, not to a context.
 * UseProcessTicketKeys only installs TicketKeyCallback; OpenSSL then calls it whenever a ticket is
 * sealed or presented. The callback asks TakeKey for a copy of a key, made under the lock, and
 * sets up the cipher and MAC after the lock is released. No timer runs: a due rotation happens
 * inside the next TakeKey.
 */
#include "platform/http/Http.TlsTicketKeys.h"

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace {

constexpr std::chrono::hours KEY_LIFETIME{1};

// Name travels in the ticket and picks the key when it comes back; Cipher is the AES-256 key, Mac
// the HMAC key.
struct TTicketKey {
    std::array<unsigned char, 16> Name{};
    std::array<unsigned char, 32> Cipher{};
    std::array<unsigned char, 32> Mac{};
    bool Made = false;
};

struct TTicketKeys {
    std::mutex Lock;
    TTicketKey Current, Previous;
    std::chrono::steady_clock::time_point Rotated;
};

TTicketKeys& Keys() {
    static TTicketKeys keys;
    return keys;
}

bool MakeKey(TTicketKey& key) {
    key.Made = RAND_bytes(key.Name.data(), static_cast<int>(key.Name.size())) == 1 &&
               RAND_bytes(key.Cipher.data(), static_cast<int>(key.Cipher.size())) == 1 &&
               RAND_bytes(key.Mac.data(), static_cast<int>(key.Mac.size())) == 1;
    return key.Made;
}

// The current key (rotated first when its hour is up), or with a name the key of that name; false
// when there is none.
bool TakeKey(TTicketKey& out, const unsigned char* name, bool& current) {
    auto& keys = Keys();
    std::lock_guard guard(keys.Lock);
    const auto now = std::chrono::steady_clock::now();
    if (!keys.Current.Made || now - keys.Rotated >= KEY_LIFETIME) {
        TTicketKey next;
        // Filled in a local first, so a failing random source leaves both held keys untouched.
        if (!MakeKey(next)) return false;
        // Previous must take the old key before Current is overwritten. On the first call it takes
        // an unmade one, which the Made test below keeps from matching.
        keys.Previous = keys.Current;
        keys.Current = next;
        keys.Rotated = now;
    }
    current = true;
    if (!name) {
        out = keys.Current;
        return true;
    }
    if (std::memcmp(name, keys.Current.Name.data(), keys.Current.Name.size()) == 0) {
        out = keys.Current;
        return true;
    }
    // Makes the callback answer 2 when the previous key matches.
    current = false;
    if (keys.Previous.Made && std::memcmp(name, keys.Previous.Name.data(), keys.Previous.Name.size()) == 0) {
        out = keys.Previous;
        return true;
    }
    return false;
}

bool SetMacKey(EVP_MAC_CTX* mac, const TTicketKey& key) {
    char digest[] = "SHA256";
    // Length 0 lets OpenSSL measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    return EVP_MAC_init(mac, key.Mac.data(), key.Mac.size(), params) == 1;
}

int TicketKeyCallback(SSL*, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
                      int encrypt) {
    TTicketKey key;
    bool current = false;
    if (encrypt) {
        if (!TakeKey(key, nullptr, current)) return -1;
        // Many tickets share one key, so each gets its own random IV.
        if (RAND_bytes(iv, EVP_CIPHER_iv_length(EVP_aes_256_cbc())) != 1) return -1;
        std::memcpy(name, key.Name.data(), key.Name.size());
        if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.Cipher.data(), iv) != 1) return -1;
        return SetMacKey(mac, key) ? 1 : -1;
    }
    // Unknown name: a full handshake, no failure.
    if (!TakeKey(key, name, current)) return 0;
    if (!SetMacKey(mac, key)) return -1;
    if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.Cipher.data(), iv) != 1) return -1;
    // 2: the ticket was sealed with the key before, the client gets a new one.
    return current ? 1 : 2;
}

} // namespace

void UseProcessTicketKeys(SSL_CTX* context) {
    SSL_CTX_set_tlsext_ticket_key_evp_cb(context, TicketKeyCallback);
}
