#include "platform/http/Http.StaticServer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/http/Http.MediaTypes.h"
#include "platform/http/Http.Wire.h"
#include "platform/os/Os.Exception.h"

namespace {

// A file up to this size goes out with its headers in one write, read in one piece; a larger one is
// streamed from the file (straight from the file to the socket when no filter changes the bytes).
constexpr uint64_t SMALL_FILE_SIZE = 64 * 1024;

// Owns one file descriptor; closes it unless released.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// Looks a file or folder up. Nothing when it does not exist or cannot be looked at.
std::optional<struct stat> Stat(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The absolute path with every symbolic link resolved, or nothing when it cannot be resolved.
std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// Whether a resolved path lies inside (or is) the resolved root folder.
bool IsInside(const std::string& realRoot, const std::string& realPath) {
    if (realRoot == "/") return true;
    return realPath.size() >= realRoot.size() && realPath.compare(0, realRoot.size(), realRoot) == 0 &&
           (realPath.size() == realRoot.size() || realPath[realRoot.size()] == '/');
}

// Whether the open file lies inside the resolved root folder. The path the system holds for the
// descriptor is the file actually opened, so a link changed after the look-up cannot slip through.
bool OpenFileIsInside(int fd, const std::string& fullPath, const std::string& realRoot) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0) return IsInside(realRoot, std::string(target, static_cast<size_t>(length)));
    auto real = RealPath(fullPath);
    return real && IsInside(realRoot, *real);
}

void Answer(THttpContext& Context, int status) {
    Context.Response.SetStatusCode(status);
    Context.Response.SetContentLength(0);
}

// Serves the file at fullPath when it lies inside realRoot, else answers 404; path, relative to
// the root folder, names it in failures.
void ServeFile(THttpContext& Context, const std::string& fullPath, const std::string& path,
               const std::string& realRoot) {
    TFd file(::open(fullPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0 && (errno == EMFILE || errno == ENFILE)) {
        // No descriptor left for now: the server is busy, not the file broken; the client may try
        // again in a moment.
        Answer(Context, 503);
        Context.Response.Headers().Set("Retry-After", "1");
        return;
    }
    if (file.Get() < 0)
        throw EInOutError(std::string("Cannot open file \"") + path + "\": " + std::strerror(errno));
    if (!OpenFileIsInside(file.Get(), fullPath, realRoot)) return Answer(Context, 404);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EInOutError("Cannot open file \"" + path + "\": not a regular file");
    // Writers that take the lock are shut out while the file is sent, and a file that a writer
    // holds locked is not sent half-written.
    if (::flock(file.Get(), LOCK_SH | LOCK_NB) != 0)
        throw EInOutError(std::string("Cannot open file \"") + path + "\": " + std::strerror(errno));

    auto& response = Context.Response;
    response.SetStatusCode(200);
    response.Headers().Set("Last-Modified", HttpDate(st.st_mtime));
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > SMALL_FILE_SIZE || response.IsHeadRequest()) {
        response.SetContentType(MediaTypeOfFile(fullPath));
        response.SetFileBody(file.Release(), 0, size);
        return;
    }
    std::string body(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < body.size()) {
        const auto got =
            ::pread(file.Get(), body.data() + done, body.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            throw EInOutError("Cannot read file \"" + path +
                              "\": " + (got < 0 ? std::strerror(errno) : "cut short"));
        done += static_cast<size_t>(got);
    }
    response.SetContent(std::move(body), MediaTypeOfFile(fullPath));
}

} // namespace

TStaticServer::TStaticServer(THttpDispatcher& ADispatcher) : FDispatcher(ADispatcher) {}

void TStaticServer::SetBaseUrl(std::string ABaseUrl) {
    FBaseUrl = std::move(ABaseUrl);
}

const std::vector<std::string>& TStaticServer::IndexFiles() {
    static const std::vector<std::string> files{"index.html", "index.htm"};
    return files;
}

void TStaticServer::Register() {
    FDispatcher.SetBaseUrl(FBaseUrl);
    FDispatcher.SetMiddlewares(FMiddleware);
    FDispatcher.SetHandler([this](THttpContext& Context) { ServeRequest(Context); });
    // Files come from the page cache or the disk, never from anything that waits on others.
    FDispatcher.SetMayBlock(false);
}

void TStaticServer::ServeRequest(THttpContext& Context) const {
    const auto& request = Context.Request;
    if (request.Method != "GET" && request.Method != "HEAD") {
        Answer(Context, 405);
        Context.Response.Headers().Set("Allow", "GET, HEAD");
        return;
    }
    const auto path = StaticRelativePath(request.OwnSegments(), 0);
    if (!path) return Answer(Context, 404);
    if (HasForbiddenFileNameChar(*path))
        throw EInOutError("The file name, folder name or volume label syntax is incorrect");

    // No segment of the relative path climbs out, but a symbolic link may lead anywhere: what is
    // served must lie inside the root folder once every link is resolved, so links within the
    // folder work and one that leads out is answered as missing. Without a root folder nothing is
    // served.
    if (FRootDir.empty()) return Answer(Context, 404);
    const auto realRoot = RealPath(FRootDir);
    if (!realRoot) return Answer(Context, 404);
    const auto candidatePath = FRootDir + "/" + *path;
    const auto candidate = Stat(candidatePath);
    if (candidate && S_ISREG(candidate->st_mode)) return ServeFile(Context, candidatePath, *path, *realRoot);
    if (!candidate || !S_ISDIR(candidate->st_mode)) return Answer(Context, 404);
    const auto realFolder = RealPath(candidatePath);
    if (!realFolder || !IsInside(*realRoot, *realFolder)) return Answer(Context, 404);

    if (request.RawPath.empty() || request.RawPath.back() != '/') {
        Answer(Context, 301);
        // A client that names no authority (HTTP/1.0 without Host) gets the path alone, which it
        // resolves against the address it used; "http:///path" would name another host.
        const auto authority = request.Authority();
        const auto origin = authority.empty() ? std::string() : request.Scheme + "://" + authority;
        Context.Response.Headers().Set("Location",
                                       origin + request.RawPath + "/" + request.RawQuery + request.Fragment);
        return;
    }
    for (const auto& index : IndexFiles()) {
        const auto indexPath = JoinPath(*path, index);
        const auto found = Stat(FRootDir + "/" + indexPath);
        if (found && S_ISREG(found->st_mode))
            return ServeFile(Context, FRootDir + "/" + indexPath, indexPath, *realRoot);
    }
    Answer(Context, 404);
}

std::optional<std::string> StaticRelativePath(const std::vector<std::string>& segments, size_t skipCount) {
    std::string path;
    size_t seen = 0;
    for (const auto& segment : segments) {
        if (segment.empty()) continue;
        if (seen++ < skipCount) continue;
        if (segment == "." || segment == ".." || segment.find_first_of("/\\:") != std::string::npos)
            return std::nullopt;
        if (!path.empty()) path += '/';
        path += segment;
    }
    return path;
}

bool HasForbiddenFileNameChar(std::string_view name) {
    for (unsigned char c : name)
        if (c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
    return false;
}
