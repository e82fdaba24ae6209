#pragma once

#include <optional>
#include <string>

// The content of the section named sectionName in the ELF file at path (32- or 64-bit, either byte
// order), read through the file's section headers without loading the file. Nothing when the file
// cannot be read, is no ELF file, or has no such section with content in the file.
std::optional<std::string> ReadElfSection(const std::string& path, const std::string& sectionName);
