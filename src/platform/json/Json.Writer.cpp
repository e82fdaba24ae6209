#include "platform/json/Json.Writer.h"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>

#include "platform/os/Os.Text.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendU(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 15];
    out += kHex[(unit >> 8) & 15];
    out += kHex[(unit >> 4) & 15];
    out += kHex[unit & 15];
}

// The code point of the UTF-8 sequence at s[i]; a byte that starts no well-formed sequence is taken
// as its own value (Latin-1), so that nothing is dropped.
char32_t NextCodePoint(std::string_view s, size_t& i) {
    // Read before DecodeUtf8, which receives i by reference and may move it. The loop in
    // AppendString advances over such bytes only through this call, so i has to move on even when
    // no sequence is found.
    const auto lead = static_cast<unsigned char>(s[i]);
    return DecodeUtf8(s, i).value_or(lead);
}

// Whether the byte goes into a JSON string as it is.
bool Plain(unsigned char c, bool escapeNonAscii) {
    if (c >= 0x80) return !escapeNonAscii;
    return c >= 32 && c != '"' && c != '\\';
}

void AppendString(std::string& out, std::string_view s, bool escapeNonAscii) {
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // The run of bytes that need no escape, appended at once.
        size_t end = i;
        while (end < s.size() && Plain(static_cast<unsigned char>(s[end]), escapeNonAscii))
            ++end;
        out.append(s, i, end - i);
        i = end;
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t cp = NextCodePoint(s, i);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                AppendU(out, 0xD800 + (cp >> 10));
                AppendU(out, 0xDC00 + (cp & 0x3FF));
            } else {
                AppendU(out, cp);
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 8:
            out += "\\b";
            break;
        case 9:
            out += "\\t";
            break;
        case 10:
            out += "\\n";
            break;
        case 12:
            out += "\\f";
            break;
        case 13:
            out += "\\r";
            break;
        default:
            AppendU(out, c);
        }
    }
    out += '"';
}

class TWriter {
public:
    // Room for a small answer from the start, rather than growing through several sizes.
    TWriter(const TJsonWriteOptions& options) : FOptions(options) { FOut.reserve(256); }

    void Write(const boost::json::value& v, int level) {
        switch (v.kind()) {
        case boost::json::kind::object:
            WriteObject(v.get_object(), level);
            break;
        case boost::json::kind::array:
            WriteArray(v.get_array(), level);
            break;
        case boost::json::kind::string:
            AppendString(FOut, v.get_string(), FOptions.EscapeNonAscii);
            break;
        case boost::json::kind::double_:
            WriteDouble(v.get_double());
            break;
        default:
            // Null, booleans and integers. Doubles are kept out of this branch because the library
            // writes them in exponent form.
            FOut += boost::json::serialize(v);
            break;
        }
    }

    // Moves the text out, so it is the last call on a writer.
    std::string Take() { return std::move(FOut); }

private:
    // The shortest text that reads back as the same number; JSON has no form for NaN or infinity.
    void WriteDouble(double d) {
        if (!std::isfinite(d)) {
            FOut += "null";
            return;
        }
        char buffer[32];
        // The longest shortest-form double has 24 characters, so the buffer suffices and the
        // result needs no error test. to_chars writes no terminating zero, hence the append up to
        // result.ptr. A whole number such as 1.0 comes out as 1.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        FOut.append(buffer, result.ptr);
    }

    void NewLine(int level) {
        if (FOptions.Indent <= 0) return;
        FOut += "\r\n";
        FOut.append(static_cast<size_t>(level) * static_cast<size_t>(FOptions.Indent), ' ');
    }

    // An object or an array: its items, each on its own line when indenting, between the brackets.
    template <class TContainer, class TWriteItem>
    void WriteContainer(const TContainer& items, char open, char close, int level, TWriteItem writeItem) {
        FOut += open;
        if (items.empty()) {
            FOut += close;
            return;
        }
        bool first = true;
        for (const auto& item : items) {
            if (!first) FOut += ',';
            first = false;
            NewLine(level + 1);
            writeItem(item);
        }
        NewLine(level);
        FOut += close;
    }

    void WriteObject(const boost::json::object& o, int level) {
        WriteContainer(o, '{', '}', level, [&](const boost::json::key_value_pair& member) {
            AppendString(FOut, member.key(), FOptions.EscapeNonAscii);
            FOut += FOptions.Indent > 0 ? ": " : ":";
            Write(member.value(), level + 1);
        });
    }

    void WriteArray(const boost::json::array& a, int level) {
        WriteContainer(a, '[', ']', level,
                       [&](const boost::json::value& element) { Write(element, level + 1); });
    }

    // A reference, not a copy: the options must outlive the writer, as they do in JsonWrite, where
    // the writer is a local.
    const TJsonWriteOptions& FOptions;
    std::string FOut;
};

} // namespace

std::string JsonWrite(const boost::json::value& value, const TJsonWriteOptions& options) {
    TWriter writer(options);
    writer.Write(value, 0);
    return writer.Take();
}

std::string JsonQuote(std::string_view text, bool escapeNonAscii) {
    std::string out;
    AppendString(out, text, escapeNonAscii);
    return out;
}
