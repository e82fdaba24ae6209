#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text helpers: ASCII case rules, control-character escaping and the encodings the system reads.

// ASCII-only case mapping; bytes above 127 are left alone.
inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
void LowerCaseInPlace(std::string& s);
// Compares without regard to ASCII letter case: <0, 0 or >0 like strcmp.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// The text without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// Calls each(entry) for the entries of a comma-separated list, blanks trimmed, empty ones included,
// left to right (or right to left), until each answers false; answers whether every call answered true.
template <typename F> bool ForEachListEntry(std::string_view list, F&& each, bool fromRight = false) {
    for (;;) {
        const size_t comma = fromRight ? list.rfind(',') : list.find(',');
        if (comma == std::string_view::npos) return each(TrimBlanks(list));
        if (!each(TrimBlanks(fromRight ? list.substr(comma + 1) : list.substr(0, comma)))) return false;
        list = fromRight ? list.substr(0, comma) : list.substr(comma + 1);
    }
}

// Writes every control character (below 32, and 127) as \r, \n, \t or \xNN (upper-case hex), so that
// outside text can never start a new line or hide text in a log line. Everything else is kept.
std::string EscapeControlChars(std::string_view s);
// The same, appended to out.
void AppendEscapedControlChars(std::string& out, std::string_view s);
// Whether the text holds a control character (below 32, or 127).
bool HasControlCharacter(std::string_view s);

// Decodes the UTF-8 sequence that starts at s[i] and moves i past it. A sequence that is not
// well-formed (overlong, a surrogate, above U+10FFFF, cut short, or a stray continuation byte) gives
// nothing and moves i past its first byte only, so that the caller decides what that byte becomes.
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i);
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view s);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t codePoint);
// Windows-1252 bytes as UTF-8; the five bytes it leaves undefined map to the code points of their value.
std::string Windows1252ToUtf8(std::string_view s);
// UTF-16 bytes (without a byte-order mark) as UTF-8; unpaired surrogates and a trailing odd byte
// become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
// UTF-8 as UTF-16 bytes (without a byte-order mark); a byte that starts no well-formed sequence
// becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian);

// The encodings a text file may come in, as told by its first bytes.
enum class TTextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Windows1252 };
// A byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE; without one the bytes are UTF-8, or
// Windows-1252 when they are not valid UTF-8.
TTextEncoding DetectTextEncoding(std::string_view bytes);
// The file's text as UTF-8, its byte-order mark dropped.
std::string DecodeText(std::string_view bytes);

// The first maxChars characters of well-formed UTF-8 text, never splitting a character.
std::string Utf8Prefix(std::string_view s, size_t maxChars);

// The integer a text holds: an optional minus sign and decimal digits, or "$" (or "0x"/"0X" when more
// follows) and hexadecimal digits, in 32-bit range; hexadecimal text gives the 32-bit pattern
// ($FFFFFFFF is -1). Nothing for any other text, the empty text included.
std::optional<int> TryStrToInt(std::string_view text);
