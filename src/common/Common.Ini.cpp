#include "common/Common.Ini.h"

#include "common/Common.StateFolder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/Os.Files.h"
#include "platform/os/Os.Paths.h"
#include "platform/os/Os.Text.h"

namespace {

// One line of the file, without its line break, and the break that ended it ("\r\n", "\n" or "").
struct TRawLine {
    std::string_view Text;
    std::string_view Eol;
};

std::vector<TRawLine> SplitLines(std::string_view content) {
    std::vector<TRawLine> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back({content.substr(pos), {}});
            break;
        }
        size_t end = nl > pos && content[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back({content.substr(pos, end - pos), content.substr(end, nl + 1 - end)});
        pos = nl + 1;
    }
    return lines;
}

// The name of a section line "[name]", or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return TrimBlanks(line.substr(1, close - 1));
}

// The key of a line "key=value", or nothing for a line without an equals sign.
std::optional<std::string_view> KeyName(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return TrimBlanks(line.substr(0, eq));
}

// Where the first matching section starts and ends, and the line of the first matching key in it.
struct TIniLocation {
    std::optional<size_t> SectionLine; // the "[section]" line
    size_t SectionEnd = 0;             // one past the last line that belongs to the section
    std::optional<size_t> KeyLine;
};

TIniLocation Locate(const std::vector<TRawLine>& lines, std::string_view section, std::string_view key) {
    TIniLocation at;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionName(lines[i].Text);
        if (at.SectionLine) {
            if (name) break;
            at.SectionEnd = i + 1;
            if (!at.KeyLine) {
                auto k = KeyName(lines[i].Text);
                if (k && SameText(*k, key)) at.KeyLine = i;
            }
        } else if (name && SameText(*name, section)) {
            at.SectionLine = i;
            at.SectionEnd = i + 1;
        }
    }
    return at;
}

// A key line's value as a read answers it: blanks dropped, one pair of matching quotes removed, cut.
std::string ValueOf(std::string_view line) {
    std::string_view value = TrimBlanks(line.substr(line.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return Utf8Prefix(value, INI_MAX_VALUE_CHARS);
}

// The file's content, or nothing when it does not exist or cannot be read: both read as defaults.
std::optional<std::string> TryReadFile(const std::string& path) {
    try {
        return ReadFileBytes(path);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// The text with [section] key set to value: only the value's bytes change where the key exists,
// otherwise the key (and the section) is added with the line breaks the text already uses.
std::string SetIntegerLine(std::string_view content, const std::string& section, const std::string& key,
                           int value) {
    auto lines = SplitLines(content);
    std::string eol = "\n";
    for (const auto& l : lines)
        if (!l.Eol.empty()) {
            eol = std::string(l.Eol);
            break;
        }
    const std::string pair = key + "=" + std::to_string(value);

    auto at = Locate(lines, section, key);
    std::string out;
    auto append = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            out.append(lines[i].Text).append(lines[i].Eol);
    };
    if (at.KeyLine) {
        // Only the value's bytes change: the key as spelled and the blanks around the value stay.
        std::string_view line = lines[*at.KeyLine].Text;
        const std::string_view old = TrimBlanks(line.substr(line.find('=') + 1));
        // A blank or empty value: the new one goes at the end of the line, after the blanks.
        const size_t valueStart = old.empty() ? line.size() : static_cast<size_t>(old.data() - line.data());
        const size_t valueEnd = valueStart + old.size();
        append(0, *at.KeyLine);
        out.append(line.substr(0, valueStart)).append(std::to_string(value)).append(line.substr(valueEnd));
        out.append(lines[*at.KeyLine].Eol);
        append(*at.KeyLine + 1, lines.size());
    } else if (at.SectionLine) {
        // Add the key after the last non-blank line of the section.
        size_t insertAt = at.SectionEnd;
        while (insertAt > *at.SectionLine + 1 && TrimBlanks(lines[insertAt - 1].Text).empty())
            --insertAt;
        append(0, insertAt);
        if (lines[insertAt - 1].Eol.empty()) out += eol;
        out += pair + eol;
        append(insertAt, lines.size());
    } else {
        append(0, lines.size());
        if (!lines.empty() && lines.back().Eol.empty()) out += eol;
        out += "[" + section + "]" + eol + pair + eol;
    }
    return out;
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    auto content = TryReadFile(FPath);
    if (!content) return def;
    const std::string text = DecodeText(*content);
    auto lines = SplitLines(text);
    auto at = Locate(lines, section, key);
    if (!at.KeyLine) return def;
    return ValueOf(lines[*at.KeyLine].Text);
}

std::optional<std::vector<TIniLine>> ReadIniLines(const std::string& path) {
    auto content = TryReadFile(path);
    if (!content) return std::nullopt;
    const std::string text = DecodeText(*content);
    std::vector<TIniLine> parsed;
    size_t number = 0;
    for (const auto& raw : SplitLines(text)) {
        TIniLine line;
        line.Number = ++number;
        const std::string_view trimmed = TrimBlanks(raw.Text);
        if (trimmed.empty()) {
            line.Kind = TIniLine::TKind::Blank;
        } else if (trimmed.front() == ';' || trimmed.front() == '#') {
            line.Kind = TIniLine::TKind::Comment;
        } else if (auto section = SectionName(raw.Text)) {
            line.Kind = TIniLine::TKind::Section;
            line.Name = std::string(*section);
        } else if (auto key = KeyName(raw.Text)) {
            line.Kind = TIniLine::TKind::Key;
            line.Name = std::string(*key);
            line.Value = ValueOf(raw.Text);
        } else {
            line.Kind = TIniLine::TKind::Other;
            line.Name = std::string(trimmed);
        }
        parsed.push_back(std::move(line));
    }
    return parsed;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    return TryStrToInt(ReadString(section, key, "")).value_or(def);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) const {
    std::string content;
    if (FileExists(FPath)) {
        auto existing = TryReadFile(FPath);
        if (!existing) throw EIniFileException("Unable to write to " + FPath);
        content = std::move(*existing);
    }
    // ASCII-compatible files are edited as bytes, so that every other byte stays as it is; a UTF-16
    // file is edited as text and written back in its own encoding.
    std::string out;
    switch (DetectTextEncoding(content)) {
    case TTextEncoding::Utf16Le:
    case TTextEncoding::Utf16Be: {
        const bool bigEndian = DetectTextEncoding(content) == TTextEncoding::Utf16Be;
        out = content.substr(0, 2) +
              Utf8ToUtf16(SetIntegerLine(DecodeText(content), section, key, value), bigEndian);
        break;
    }
    case TTextEncoding::Utf8Bom:
        out = content.substr(0, 3) + SetIntegerLine(content.substr(3), section, key, value);
        break;
    default:
        out = SetIntegerLine(content, section, key, value);
        break;
    }
    try {
        WriteFileAtomic(FPath, out, 0666);
    } catch (const Exception&) {
        throw EIniFileException("Unable to write to " + FPath);
    }
}

std::string GetIniFileName() {
    return StateFolder() + ExtractFileName(ChangeFileExt(GetExecutablePath(), ".ini"));
}

void RemoveLeftoverSettingsFiles() {
    // A write takes milliseconds; a minute leaves any write still in progress its file.
    constexpr std::chrono::seconds LEFTOVER_AGE{60};
    RemoveStaleAtomicWriteFiles(GetIniFileName(), LEFTOVER_AGE);
}

bool ReadSwitch(const TIniFile& ini, const std::string& section, const std::string& key, bool def) {
    const std::string value = LowerCase(ini.ReadString(section, key, ""));
    if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
    if (value == "0" || value == "false" || value == "no" || value == "off") return false;
    return def;
}
