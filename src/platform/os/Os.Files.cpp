#include "platform/os/Os.Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Paths.h"

namespace {

// Reads errno, so it must run before any call that may change it; the callers below save its text
// before they close or unlink.
std::string Reason() {
    return std::strerror(errno);
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    // The line's number is octal and follows a blank, which strtoul skips.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    // The customary mask, used when the status file has no such line or cannot be read.
    return 022;
}

// The file a path finally names: a symbolic link's target, so that replacing the file keeps the link.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    // A link that cannot be resolved, such as a dangling one, gives path itself.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The temporary name of an atomic write of target, before mkostemp fills in the six X.
std::string TempPattern(const std::string& target) {
    // The name stays in the target's folder because rename cannot cross file systems.
    // "/etc/app.conf" gives "/etc/.app.conf.XXXXXX".
    return ExtractFilePath(target) + "." + ExtractFileName(target) + ".XXXXXX";
}

// Whether name is ".<file name>." followed by six characters that mkostemp may choose.
bool IsTempNameOf(std::string_view name, std::string_view fileName) {
    constexpr size_t SUFFIX = 6;
    // The length goes first, as it keeps the later indexes in range. For "app.conf" it must be 8 +
    // 2 + 6 = 16.
    if (name.size() != fileName.size() + 2 + SUFFIX || name.front() != '.' ||
        name.substr(1, fileName.size()) != fileName || name[fileName.size() + 1] != '.')
        return false;
    for (char c : name.substr(fileName.size() + 2))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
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

namespace {

// Gives the new file the owner and group of the one it replaces, as far as the process may: root
// gives both; another process its own groups only (and no other owner, which it cannot have taken
// over anyway), in which case the file is its own, as any file it makes.
void KeepOwner(int fd, const struct stat& replaced) {
    if (replaced.st_uid == geteuid() && replaced.st_gid == getegid()) return;
    if (fchown(fd, replaced.st_uid, replaced.st_gid) == 0) return;
    [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
}

// Writes data to a new temporary file beside target with the mode (and the owner of replaced, when
// given), flushed to disk, then hands it to place (rename, or link, which never replaces) under the
// target's name; the temporary name is gone afterwards whatever happens. False when a link finds the
// name taken; raises on any other failure.
bool PlaceNewFile(const std::string& target, const std::string& data, mode_t mode,
                  int (*place)(const char*, const char*), const struct stat* replaced = nullptr) {
    std::string temp = TempPattern(target);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw EInOutError("Cannot create file \"" + target + "\". " + Reason());
    // Before the mode: a change of owner clears the set-user and set-group bits.
    if (replaced) KeepOwner(fd, *replaced);
    int writeError = WriteAll(fd, data);
    if (writeError != 0) errno = writeError;
    bool ok = writeError == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    std::string reason = ok ? std::string() : Reason();
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = Reason();
    }
    bool exists = false;
    if (ok && place(temp.c_str(), target.c_str()) != 0) {
        exists = errno == EEXIST && place == ::link;
        ok = false;
        reason = Reason();
    }
    // After a link the temporary name is a second name of the file; after a rename it is gone.
    if (!ok || place == ::link) ::unlink(temp.c_str());
    if (exists) return false;
    if (!ok) throw EInOutError("Cannot write file \"" + target + "\". " + reason);
    // Make the new name itself durable.
    std::string folder = ExtractFilePath(target);
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

void WriteFileAtomic(const std::string& path, const std::string& data, mode_t newFileMode,
                     TFileModePolicy policy) {
    const std::string target = ResolveTarget(path);
    mode_t mode = newFileMode & ~CurrentUmask();
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (policy == TFileModePolicy::Exactly)
        mode = newFileMode;
    else if (exists)
        mode = st.st_mode & 07777;
    // A rewrite keeps the file's owner and group: one owned by the service's user stays its own when
    // root writes it.
    PlaceNewFile(target, data, mode, ::rename, exists ? &st : nullptr);
}

bool CreateFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
    return PlaceNewFile(path, data, mode, ::link);
}

size_t RemoveStaleAtomicWriteFiles(const std::string& path, std::chrono::seconds minAge) {
    const std::string target = ResolveTarget(path);
    const std::string folder = ExtractFilePath(target);
    const std::string fileName = ExtractFileName(target);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const auto now = std::chrono::system_clock::now();
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempNameOf(entry->d_name, fileName)) continue;
        // folder is empty or ends in "/", so plain joining is enough.
        const std::string name = folder + entry->d_name;
        struct stat st {};
        // lstat: a link of that name is not the writer's and stays.
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
        if (now - changed < minAge) continue;
        if (::unlink(name.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

int WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Nothing written and no error would repeat forever, so it counts as an input/output
        // error.
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool CreateDir(const std::string& path) {
    // mkdir also fails when the folder is already there, perhaps just made by another process.
    // Asking afterwards accepts that case and still refuses a plain file of that name.
    return ::mkdir(path.c_str(), 0777) == 0 || DirectoryExists(path);
}
