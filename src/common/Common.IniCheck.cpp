/*
 * Compares a settings file, line by line, with the table of known keys from SettingsKeys() and
 * words a message for what the reads would skip or replace. SettingsFileProblems walks the lines
 * from ReadIniLines once, in file order, carrying the current section and the names seen so far.
 * For each key line it looks up the table entry and passes the value to ValueProblem; unknown
 * names go through NearestName, which ranks candidates by Distance. Names are compared without
 * regard to case, as TIniFile does, so the check and the reads agree on what matches.
 */
#include "common/Common.IniCheck.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/Common.Ini.h"
#include "common/Common.SettingsKeys.h"
#include "platform/os/Os.Text.h"

namespace {

// The edit distance of two names, letter case aside.
size_t Distance(const std::string& a, const std::string& b) {
    const std::string x = LowerCase(a), y = LowerCase(b);
    // One row of the edit table is enough: before row i is computed, row[j] holds the cost of
    // turning the first i - 1 letters of x into the first j of y. The starting row is j
    // insertions. "Prot" against "Port" ends at 2, since a swap of neighbours counts as two
    // substitutions.
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        // row[j - 1] is already overwritten when row[j] needs its old value for the substitution,
        // so that value is carried along in diagonal.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// Each section once, in table order. The order matters on a tie: NearestName keeps the earlier
// name.
std::vector<std::string> SectionNames() {
    std::vector<std::string> names;
    for (const auto& key : SettingsKeys())
        if (std::find(names.begin(), names.end(), key.Section) == names.end())
            names.emplace_back(key.Section);
    return names;
}

// Empty for a section the table doesn't have.
std::vector<std::string> KeyNames(const std::string& section) {
    std::vector<std::string> names;
    for (const auto& key : SettingsKeys())
        if (SameText(key.Section, section)) names.emplace_back(key.Key);
    return names;
}

// The section a key of that name belongs to, when it is known in another one.
std::string SectionOfKey(const std::string& name) {
    // The first table entry wins when several sections have a key of this name.
    for (const auto& key : SettingsKeys())
        if (SameText(key.Key, name)) return key.Section;
    return "";
}

std::string Quoted(const std::string& text) {
    return "\"" + EscapeControlChars(text) + "\"";
}

// What is wrong with the value of a known key, or "".
std::string ValueProblem(const TSettingsKey& key, const std::string& value) {
    if (value.empty()) return ""; // the default, as for a missing key
    const std::string name = std::string("[") + key.Section + "] " + key.Key;
    if (key.Kind == TSettingsKey::TKind::Integer) {
        // The same conversion as in ReadInteger, so a value reported here is one for which that
        // read falls back to its default.
        const auto number = TryStrToInt(value);
        if (!number)
            return name + " " + Quoted(value) + " is not a whole number: the default " + key.Default +
                   " is used";
        // No default is mentioned, because ReadInteger returns such a number as written; limiting
        // it is left to the caller.
        if (*number < key.Min || *number > key.Max) {
            // INT_MIN and INT_MAX stand for an open end: a Min of 0 with a Max of INT_MAX gives
            // "at least 0". With both ends open the test above can't succeed.
            std::string range = key.Min == INT_MIN ? "at most " + std::to_string(key.Max)
                                : key.Max == INT_MAX
                                    ? "at least " + std::to_string(key.Min)
                                    : "from " + std::to_string(key.Min) + " to " + std::to_string(key.Max);
            return name + " " + value + " is out of range: write a number " + range;
        }
    } else if (key.Kind == TSettingsKey::TKind::Switch) {
        const std::string word = LowerCase(value);
        // These are the words ReadSwitch accepts; a word added to only one of the two places makes
        // the check and the read disagree.
        for (const char* known : {"1", "true", "yes", "on", "0", "false", "no", "off"})
            if (word == known) return "";
        return name + " " + Quoted(value) + " is not on or off (1, true, yes; 0, false, no): the default " +
               key.Default + " is used";
    }
    // Other kinds of key take any text.
    return "";
}

} // namespace

std::string NearestName(const std::string& name, const std::vector<std::string>& knownNames) {
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const auto& known : knownNames) {
        const size_t distance = Distance(name, known);
        if (distance < bestDistance) {
            best = known;
            bestDistance = distance;
        }
    }
    // Close enough to be a slip: a third of the name's letters, at least two.
    const size_t allowed = std::max<size_t>(2, name.size() / 3);
    // The limit grows with the name as typed: "Prot" (4) allows 2 edits and so finds "Port", while
    // "LogFileNumber" (13) allows 4 and finds "LogFileNum" at 3. With no known names bestDistance
    // is still SIZE_MAX, which gives "".
    return bestDistance <= allowed ? best : "";
}

std::vector<std::string> SettingsFileProblems(const std::string& path) {
    std::vector<std::string> problems;
    const auto lines = ReadIniLines(path);
    if (!lines) return problems;
    auto report = [&](const TIniLine& line, const std::string& text) {
        problems.push_back(path + ":" + std::to_string(line.Number) + ": " + text);
    };
    const std::vector<std::string> sections = SectionNames();
    std::map<std::string, size_t> sectionLines; // lower-case name: its first line
    std::map<std::string, size_t> keyLines;     // lower-case key of the current section: its first line
    std::string section;                        // as written; "" before the first
    bool sectionKnown = false, sectionRepeated = false, inSection = false;
    for (const auto& line : *lines) {
        switch (line.Kind) {
        case TIniLine::TKind::Blank:
        case TIniLine::TKind::Comment:
            break;
        case TIniLine::TKind::Other:
            report(line,
                   "neither [section], key=value, nor a comment (;): " + Quoted(line.Name) + " is not read");
            break;
        case TIniLine::TKind::Section: {
            section = line.Name;
            inSection = true;
            // Repeats of a key count within one section, so the same key name under the next
            // section is no repeat.
            keyLines.clear();
            const auto known = std::find_if(sections.begin(), sections.end(),
                                            [&](const std::string& s) { return SameText(s, section); });
            sectionKnown = known != sections.end();
            // emplace leaves an existing entry alone, so a third occurrence still points to the
            // first line. Unknown sections are recorded too, and a second [Foo] is reported as a
            // repeat, not as unknown again.
            const auto [first, added] = sectionLines.emplace(LowerCase(section), line.Number);
            sectionRepeated = !added;
            if (sectionRepeated)
                report(line, "section [" + section + "] again (first at line " +
                                 std::to_string(first->second) +
                                 "): only the first is read, so the keys below are not");
            else if (!sectionKnown) {
                const std::string nearest = NearestName(section, sections);
                report(line, "unknown section [" + section + "] and its keys are not read" +
                                 (nearest.empty() ? "" : ": did you mean [" + nearest + "]?"));
            }
            break;
        }
        case TIniLine::TKind::Key: {
            const std::string name = line.Name;
            if (!inSection) {
                const std::string home = SectionOfKey(name);
                report(line, "key " + name + " before any section is not read" +
                                 (home.empty() ? "" : ": put it under [" + home + "]"));
                break;
            }
            // This has to come before the key lookup, or each key of an unknown section would add
            // a message of its own.
            if (!sectionKnown) break; // said once, at the section
            const TSettingsKey* key = FindSettingsKey(section, name);
            if (!key) {
                // A close name in the same section is suggested ahead of the same name in another
                // section.
                const std::string nearest = NearestName(name, KeyNames(section));
                const std::string home = SectionOfKey(name);
                std::string message = "unknown key ";
                message.append(name).append(" in [").append(section).append("] is not read");
                if (!nearest.empty())
                    message.append(": did you mean ").append(nearest).append("?");
                else if (!home.empty())
                    message.append(": it belongs under [").append(home).append("]");
                report(line, message);
                break;
            }
            std::string where = "[";
            where.append(section).append("] ").append(name);
            // Tested only after the lookup, so an unknown key in a repeated section is still
            // reported, but its known keys are neither recorded nor checked.
            if (sectionRepeated) break; // said once, at the section
            // Stored in lower case, so "Port" and "port" are the same key.
            const auto [first, added] = keyLines.emplace(LowerCase(name), line.Number);
            if (!added) {
                report(line, where + " again (first at line " + std::to_string(first->second) +
                                 "): only the first is read");
                break;
            }
            // Reached only by the first occurrence of a key in the first section of its name,
            // which is the value a read returns.
            if (const std::string problem = ValueProblem(*key, line.Value); !problem.empty())
                report(line, problem);
            break;
        }
        }
    }
    return problems;
}
