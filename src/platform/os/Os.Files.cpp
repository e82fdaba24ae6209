#include "platform/os/Os.Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/os/Exception.h"
#include "platform/os/Os.Paths.h"

namespace {

std::string Reason() {
    return std::strerror(errno);
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// The file a path finally names: a symbolic link's target, so that replacing the file keeps the link.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

std::string ReadFileBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EInOutError("Cannot open file \"" + path + "\". " + Reason());
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string reason = Reason();
            ::close(fd);
            throw EInOutError("Cannot read file \"" + path + "\". " + reason);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

void WriteFileAtomic(const std::string& path, const std::string& data, mode_t newFileMode,
                     TFileModePolicy policy) {
    const std::string target = ResolveTarget(path);
    mode_t mode = newFileMode & ~CurrentUmask();
    struct stat st {};
    if (policy == TFileModePolicy::Exactly)
        mode = newFileMode;
    else if (stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    std::string temp = ExtractFilePath(target) + "." + ExtractFileName(target) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw EInOutError("Cannot create file \"" + target + "\". " + Reason());
    int writeError = WriteAll(fd, data);
    if (writeError != 0) errno = writeError;
    bool ok = writeError == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    std::string reason = ok ? std::string() : Reason();
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = Reason();
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        reason = Reason();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw EInOutError("Cannot write file \"" + target + "\". " + reason);
    }
    // Make the rename itself durable.
    std::string folder = ExtractFilePath(target);
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
}

int WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool CreateDir(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || DirectoryExists(path);
}
