#pragma once

#include <string>
#include <vector>

// The mistakes in a settings file that the reads pass over silently, each as
// "<file>:<line>: <what>", in the order of the lines:
// - a section or key that no read knows, with the nearest known name when one is close;
// - a section or key written again (the reads take the first: the later one is not read);
// - a key before any section (not read);
// - an integer or a switch that is not one, or an integer outside the key's range
//   (read as before: the default, or the value as written);
// - a line that is neither a section, a key, a comment nor blank.
// Nothing is changed in how the file is read; a missing file has no problems.
std::vector<std::string> SettingsFileProblems(const std::string& path);

// The known name nearest to name (by edit distance, any case), or "" when none is close enough to be
// what was meant.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);
