#pragma once

#include <string>

// Paths of the running program and the Windows-style file-name rules the system keeps.

// The full path of the running executable (/proc/self/exe, links resolved), as it was at its first use.
std::string GetExecutablePath();

// The path with its extension replaced by Extension. The extension is the text from the last dot of
// the file name (the part after the last "/") on; a name without a dot gets Extension appended.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// The folder part of a path, up to and including the last "/" ("" when there is none).
std::string ExtractFilePath(const std::string& path);

// The file-name part of a path, after the last "/".
std::string ExtractFileName(const std::string& path);

// The folder holding the running executable, with a trailing "/".
std::string GetExecutableDir();

// The path the system holds for an open descriptor (/proc/self/fd): the file actually opened,
// links resolved, whatever name opened it. False when the system does not say.
bool DescriptorPath(int fd, std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
