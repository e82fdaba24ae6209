/*
 * Splits paths as plain text and asks the kernel about files, folders and links. The splitting
 * functions look only for the last slash or dot and never touch the disk. GetExecutableDir cuts
 * its answer from the path that GetExecutablePath keeps after its first call.
 */
#include "platform/os/Os.Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/os/Os.Exception.h"

namespace {
std::string ReadExecutableLink() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) throw EOSError("Cannot read /proc/self/exe: " + ErrorText(errno));
        // readlink cuts a long target without an error and adds no terminator, so a result that
        // fills the buffer may be incomplete: only a shorter one is accepted, otherwise the buffer
        // doubles.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace

std::string GetExecutablePath() {
    // Read once: when the program's file is replaced while it runs (a rebuild), the link names the
    // old file as deleted, while the files kept beside the program are still where they were.
    static const std::string path = ReadExecutableLink();
    return path;
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    size_t nameStart = path.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = path.rfind('.');
    // A dot before the name belongs to a folder: in "/etc/app.d/run" the dot is at 8 and the name
    // starts at 11, so ".log" is appended.
    if (dot == std::string::npos || dot < nameStart) return path + extension;
    return path.substr(0, dot) + extension;
}

std::string ExtractFilePath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetExecutableDir() {
    return ExtractFilePath(GetExecutablePath());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link counts as missing; devices and sockets count as
    // files.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DescriptorPath(int fd, std::string& path) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // On failure the caller's path is left untouched.
    if (length <= 0) return false;
    path.assign(target, static_cast<size_t>(length));
    return true;
}
