#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Time-based one-time codes (RFC 6238 over HOTP, RFC 4226) as every common authenticator app makes
// them: HMAC-SHA-1, 6 digits, 30-second steps counted from the Unix epoch.
inline constexpr int TOTP_DIGITS = 6;
inline constexpr int64_t TOTP_STEP_SECONDS = 30;
// Steps of clock drift accepted on either side of the current one.
inline constexpr int TOTP_DRIFT_STEPS = 1;
// The bytes of a new secret: 160 bits, the size of an HMAC-SHA-1 key.
inline constexpr size_t TOTP_SECRET_BYTES = 20;

// The step of a moment (seconds since the epoch).
int64_t TotpStep(int64_t unixSeconds);
// The code of a step: TOTP_DIGITS decimal digits, zero-padded.
std::string TotpCode(std::string_view secret, int64_t step);

// The step within the drift window around now whose code the given code is, and only when that
// step is later than lastStep (a step accepted once is never accepted again); none otherwise. A
// code that is not exactly TOTP_DIGITS digits matches nothing. The comparison takes the same time
// whatever digits match.
std::optional<int64_t> MatchingTotpStep(std::string_view secret, std::string_view code, int64_t unixSeconds,
                                        int64_t lastStep);

// RFC 4648 base32 without padding, upper case: the secret's form in otpauth:// URIs.
std::string Base32Encode(std::string_view bytes);
// Reads base32 in either case, ignoring spaces and padding; none for any other character.
std::optional<std::string> Base32Decode(std::string_view text);

// The otpauth://totp/ URI an authenticator app reads from a QR code: the label "issuer:account",
// the secret, and the issuer, algorithm, digits and period spelled out.
std::string TotpUri(std::string_view issuer, std::string_view account, std::string_view secret);
