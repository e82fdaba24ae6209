/*
 * Maps ASCII letter case, escapes control characters, converts between UTF-8, UTF-16 and
 * Windows-1252, and reads integers from text. DecodeUtf8 alone judges whether a sequence is
 * well-formed: IsValidUtf8 and Utf8ToUtf16 step through their input with it, and
 * DetectTextEncoding rests on IsValidUtf8 to choose between UTF-8 and Windows-1252. DecodeText
 * acts on that choice. The functions share no changing state and need no order of calls.
 */
#include "platform/os/Os.Text.h"

#include <string>

namespace {

// Maps by value range instead of toupper, so the result does not depend on the locale.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Code points of the bytes 0x80..0x9F in Windows-1252.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Upper(c);
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    LowerCaseInPlace(out);
    return out;
}

void LowerCaseInPlace(std::string& s) {
    for (char& c : s)
        c = LowerAscii(c);
}

// Folding to upper case settles where the signs between the two letter ranges sort: '_' (95) comes
// after 'b', compared as 'B' (66). Bytes are compared unsigned, so those above 127 follow ASCII
// even where char is signed.
int CompareText(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(Upper(a[i]));
        auto cb = static_cast<unsigned char>(Upper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A non-blank character exists here, so the second search cannot fail: two spaces, "ab" and a
    // tab give first 2, last 3 and length 2.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string EscapeControlChars(std::string_view s) {
    std::string out;
    AppendEscapedControlChars(out, s);
    return out;
}

// Copies plain characters in runs: for a, line feed, b it appends "a" at index 1, then the two
// characters \n, and the last append adds "b". s must not be a view of out, whose buffer may move
// as it grows.
void AppendEscapedControlChars(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    out.reserve(out.size() + s.size());
    size_t kept = 0; // the start of the run of plain characters not yet appended
    for (size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 32 && u != 127) continue;
        out.append(s, kept, i - kept);
        kept = i + 1;
        if (u == '\r') {
            out += "\\r";
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    out.append(s, kept, s.size() - kept);
}

bool HasControlCharacter(std::string_view s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

// i must be below s.size(), as the lead byte is read unchecked. i moves by one before any test, so
// every failing return leaves it past the first byte and a loop over bad input still ends.
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i) {
    const size_t start = i++;
    const auto lead = static_cast<unsigned char>(s[start]);
    if (lead < 0x80) return lead;
    size_t len;
    char32_t cp, min;
    // The lead byte's high bits give the length, its low bits the start of the code point, and min
    // the smallest value that needs that length. E2 82 AC starts with 2, becomes 0x82 and then
    // 0x20AC.
    if ((lead & 0xE0) == 0xC0)
        len = 2, cp = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        len = 3, cp = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        len = 4, cp = lead & 0x07, min = 0x10000;
    else
        return std::nullopt;
    if (start + len > s.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[start + k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below 0x80. The upper limit is needed
    // because the lead bytes F5 to F7 pass the mask above.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i = start + len;
    return cp;
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();)
        if (!DecodeUtf8(s, i)) return false;
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Windows1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        AppendUtf8(out, u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : u);
    }
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    auto unit = [&](size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            char16_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                // D83D DE00 gives 0x3D << 10 plus 0x200, which is 0xF600, and with 0x10000 added
                // U+1F600.
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00)));
                continue;
            }
        }
        // A high surrogate without its partner uses up only itself; the unit after it is decoded
        // on its own in the next round.
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : char32_t{u});
    }
    if (i < bytes.size()) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    out.reserve(utf8.size() * 2);
    auto unit = [&](char32_t u) {
        char hi = static_cast<char>((u >> 8) & 0xFF), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = DecodeUtf8(utf8, i).value_or(0xFFFD);
        if (cp >= 0x10000) {
            // The subtraction leaves 20 bits: U+1F600 becomes 0xF600, whose upper ten bits give
            // D83D and lower ten DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

TTextEncoding DetectTextEncoding(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return TTextEncoding::Utf8Bom;
    if (bytes.substr(0, 2) == "\xFF\xFE") return TTextEncoding::Utf16Le;
    if (bytes.substr(0, 2) == "\xFE\xFF") return TTextEncoding::Utf16Be;
    // The whole text is checked, so one malformed byte anywhere turns it to Windows-1252. Empty
    // and pure ASCII text counts as UTF-8.
    return IsValidUtf8(bytes) ? TTextEncoding::Utf8 : TTextEncoding::Windows1252;
}

std::string DecodeText(std::string_view bytes) {
    switch (DetectTextEncoding(bytes)) {
    case TTextEncoding::Utf8Bom:
        return std::string(bytes.substr(3));
    case TTextEncoding::Utf16Le:
        return Utf16ToUtf8(bytes.substr(2), false);
    case TTextEncoding::Utf16Be:
        return Utf16ToUtf8(bytes.substr(2), true);
    case TTextEncoding::Windows1252:
        return Windows1252ToUtf8(bytes);
    case TTextEncoding::Utf8:
        break;
    }
    return std::string(bytes);
}

std::string Utf8Prefix(std::string_view s, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Cuts only at a byte that begins a character, so the last kept character stays whole: C3
        // A9 61 with maxChars 1 is cut at index 2.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == maxChars) return std::string(s.substr(0, i));
        ++chars;
    }
    return std::string(s);
}

std::optional<int> TryStrToInt(std::string_view text) {
    std::string normalized(text);
    // "0x" alone is not rewritten and fails below, as decimal text, at the x.
    if (normalized.size() > 2 && normalized[0] == '0' && (normalized[1] == 'x' || normalized[1] == 'X'))
        normalized.replace(0, 2, "$");
    std::string_view t = normalized;
    if (!t.empty() && t[0] == '$') {
        t.remove_prefix(1);
        if (t.empty()) return std::nullopt;
        unsigned long long v = 0;
        for (char c : t) {
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
            // Tested after each digit, so v cannot overflow however long the text is.
            if (v > 0xFFFFFFFFULL) return std::nullopt;
        }
        // Hexadecimal text gives the 32-bit pattern: $FFFFFFFF is -1.
        return static_cast<int>(static_cast<unsigned int>(v));
    }
    bool negative = !t.empty() && t[0] == '-';
    if (negative) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    long long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        // One more than the largest int is let through, as -2147483648 needs it; the test after
        // the sign is applied refuses it without a minus.
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return std::nullopt;
    return static_cast<int>(v);
}
