#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

// Whole-file reads and atomic whole-file writes.

// The whole content of a file. Raises EInOutError with the system's reason when it cannot be read.
std::string ReadFileBytes(const std::string& path);

enum class TFileModePolicy {
    KeepExisting, // an existing file keeps its permissions; a new one gets newFileMode minus the umask
    Exactly,      // the file ends up with newFileMode, whatever it had before
};

// Replaces the file's content atomically: the data goes to a temporary file in the same folder, which
// is flushed to disk and then renamed over the target, so a crash or a full disk leaves either the old
// or the new file, never a half-written one. A symbolic link is followed and its target replaced.
// An existing file keeps its owner and group (as far as the process may give them: root always).
// Raises EInOutError with the system's reason on failure; the old file is then left as it was.
void WriteFileAtomic(const std::string& path, const std::string& data, mode_t newFileMode,
                     TFileModePolicy policy = TFileModePolicy::KeepExisting);

// Creates the file with data and exactly mode, never replacing anything: the data is written and
// flushed under a temporary name first, then linked in, so the file appears whole or not at all.
// False when something exists at path already (left as it is); raises EInOutError on other failures.
bool CreateFileAtomic(const std::string& path, const std::string& data, mode_t mode);

// Removes the temporary files that WriteFileAtomic leaves beside path when the process dies while
// writing: only names of its own pattern (a dot, the file's name, a dot and six letters or digits),
// only regular files, and only those last changed at least minAge ago, so that a write in progress
// keeps its file. Answers how many were removed; failures to look or remove are skipped.
size_t RemoveStaleAtomicWriteFiles(const std::string& path, std::chrono::seconds minAge);

// Writes all of data to an open file, resuming after interruptions and partial writes. Returns 0, or
// the errno value of the failure.
int WriteAll(int fd, std::string_view data);

// Creates one folder level; true when the folder exists afterwards.
bool CreateDir(const std::string& path);
