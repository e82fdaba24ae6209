#include "platform/http/Http.StaticServer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/http/Http.ConditionalRequest.h"
#include "platform/http/Http.Date.h"
#include "platform/http/Http.FieldList.h"
#include "platform/http/Http.FileCache.h"
#include "platform/http/Http.MediaTypes.h"
#include "platform/http/Http.WebFolder.h"
#include "platform/os/Os.Exception.h"
#include "platform/os/Os.Text.h"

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

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

void Answer(THttpContext& context, int status) {
    context.Response.SetStatusCode(status);
    context.Response.SetContentLength(0);
}

[[noreturn]] void CannotOpen(const std::string& path, int error) {
    throw EInOutError("Cannot open file \"" + path + "\": " + ErrorText(error));
}

// A look-up that failed for want of a descriptor means the server is busy, not the file broken: the
// client may try again in a moment. Any other failure is the file's.
void AnswerFailedOpen(THttpContext& context, const std::string& path, int error) {
    if (error != EMFILE && error != ENFILE) CannotOpen(path, error);
    Answer(context, 503);
    context.Response.Headers().Set("Retry-After", "1");
}

bool IsIndexFile(const std::string& path) {
    const auto name = std::string_view(path).substr(path.rfind('/') + 1);
    for (const auto& index : TStaticServer::IndexFiles())
        if (name == index) return true;
    return false;
}

// Whether a decoded path segment may stand in a web-folder path: it neither names the folder itself
// or its parent nor holds a separator or a drive mark of its own.
bool IsServableSegment(std::string_view segment) {
    return segment != "." && segment != ".." && segment.find_first_of("/\\:") == std::string_view::npos;
}

// Room for a small file's bytes, size long. The thread keeps one buffer and hands it out again once
// no answer holds it any more, so that a small file is read without making room for it each time.
std::shared_ptr<std::string> SmallFileBuffer(size_t size) {
    thread_local std::shared_ptr<std::string> kept;
    if (!kept || kept.use_count() != 1) kept = std::make_shared<std::string>();
    kept->resize(size);
    return kept;
}

// Sets a file answer's status and the headers every file answer carries, as the file's validators
// decide; whether a body follows (200 or 206), answer telling which bytes.
bool StartFileAnswer(THttpContext& context, const std::string& etag, const std::string& lastModified,
                     const struct stat& st, const std::string& cacheControl, TFileAnswer& answer) {
    auto& response = context.Response;
    const auto size = static_cast<uint64_t>(st.st_size);
    answer = DecideFileAnswer(context.Request.Method == "GET", ConditionalFieldsOf(context.Request.Headers),
                              {etag, st.st_mtime, size, st.st_mtime < std::time(nullptr)});
    response.SetStatusCode(answer.Status);
    response.Headers().Add("Last-Modified", lastModified);
    response.Headers().Add("ETag", etag);
    if (!cacheControl.empty()) response.Headers().Add("Cache-Control", cacheControl);
    if (answer.Status == 304) return false; // no body and no length: the client's copy stands
    if (answer.Status == 412) {
        response.SetContentLength(0);
        return false;
    }
    if (answer.Status == 416) {
        response.Headers().Set("Content-Range", "bytes */" + std::to_string(size));
        response.SetContentLength(0);
        return false;
    }
    return true;
}

// The headers of a body of the file: its ranges, and the part sent.
void AddBodyHeaders(THttpResponse& response, const TFileAnswer& answer, uint64_t size) {
    response.Headers().Add("Accept-Ranges", "bytes");
    if (answer.Status == 206)
        response.Headers().Set("Content-Range", "bytes " + std::to_string(answer.First) + "-" +
                                                    std::to_string(answer.First + answer.Length - 1) + "/" +
                                                    std::to_string(size));
}

} // namespace

TStaticServer::TStaticServer(THttpDispatcher& dispatcher) : FDispatcher(dispatcher) {}

TStaticServer::~TStaticServer() = default;

void TStaticServer::SetBaseUrl(std::string baseUrl) {
    FBaseUrl = std::move(baseUrl);
}

const std::vector<std::string>& TStaticServer::IndexFiles() {
    static const std::vector<std::string> files{"index.html", "index.htm"};
    return files;
}

void TStaticServer::Register() {
    // Without a root folder nothing is served.
    FFolder = FRootDir.empty() ? nullptr : std::make_unique<TWebFolder>(FRootDir);
    if (FFolder) FFolder->SetKernelConfinement(FKernelConfinement);
    if (FFolder && FCacheEntries > 0) {
        TFileCache::TLimits limits;
        limits.MaxEntries = FCacheEntries;
        limits.MaxBytes = FCacheBytes;
        limits.MaxFileBytes = SMALL_FILE_SIZE;
        FCache = std::make_unique<TFileCache>(*FFolder, limits);
    }
    FIndexCacheControl = WithoutImmutable(FCacheControl);
    FDispatcher.SetBaseUrl(FBaseUrl);
    FDispatcher.SetMiddlewares(FMiddleware);
    FDispatcher.SetHandler([this](THttpContext& context) { ServeRequest(context); });
    // Files come from the page cache or the disk, never from anything that waits on others.
    FDispatcher.SetMayBlock(false);
}

void TStaticServer::SetFileCacheLimits(size_t maxEntries, uint64_t maxBytes) {
    FCacheEntries = maxEntries;
    FCacheBytes = maxBytes;
}

void TStaticServer::ServeRequest(THttpContext& context) const {
    const auto& request = context.Request;
    if (request.Method != "GET" && request.Method != "HEAD") {
        Answer(context, 405);
        context.Response.Headers().Set("Allow", "GET, HEAD");
        return;
    }
    // No segment of the relative path climbs out; the web folder's look-up keeps symbolic links
    // from leading out (one that does is answered as missing). A name no file can have is missing.
    const auto path = StaticRelativePathOf(request.RawPath, request.PrefixSegmentCount);
    // A name with a control character is no served file's name: missing.
    if (!path || HasControlCharacter(*path) || !FFolder) return Answer(context, 404);
    const bool slashForm = !request.RawPath.empty() && request.RawPath.back() == '/';
    if (FCache) {
        if (auto cached = FCache->Find(*path)) return ServeCached(context, cached, *path);
        // A folder's first index file, when kept, is what its slash form serves.
        if (slashForm) {
            const auto indexPath = JoinPath(*path, IndexFiles().front());
            if (auto cached = FCache->Find(indexPath)) return ServeCached(context, cached, indexPath);
        }
    }
    auto found = FFolder->Open(*path);
    if (found.Status == TWebFolder::TStatus::Failed) return AnswerFailedOpen(context, *path, found.Error);
    if (found.Status == TWebFolder::TStatus::Missing) return Answer(context, 404);
    TFd entry(found.Fd);
    if (S_ISREG(found.Stat.st_mode)) return ServeFound(context, entry.Release(), found.Stat, *path);
    if (!S_ISDIR(found.Stat.st_mode)) return Answer(context, 404);

    if (!slashForm) {
        // The path alone, which the client resolves against the address it used: the Host it sent
        // is never copied into an answer.
        Answer(context, 301);
        context.Response.Headers().Set("Location",
                                       request.RawPath + "/" + request.RawQuery + request.Fragment);
        return;
    }
    for (const auto& index : IndexFiles()) {
        const auto indexPath = JoinPath(*path, index);
        auto file = FFolder->Open(indexPath);
        if (file.Status == TWebFolder::TStatus::Failed)
            return AnswerFailedOpen(context, indexPath, file.Error);
        if (file.Status == TWebFolder::TStatus::Missing) continue;
        TFd indexFile(file.Fd);
        if (S_ISREG(file.Stat.st_mode)) return ServeFound(context, indexFile.Release(), file.Stat, indexPath);
    }
    Answer(context, 404);
}

void TStaticServer::ServeFound(THttpContext& context, int fd, const struct stat& st,
                               const std::string& path) const {
    if (FCache)
        if (auto cached = FCache->Add(path, fd, st)) return ServeCached(context, cached, path);
    ServeFile(context, fd, st, path);
}

// Serves a kept file: no file system call but the lock that shuts out writers, taken for an answer
// with a body. Small files go out from their kept bytes, larger ones from the kept descriptor.
void TStaticServer::ServeCached(THttpContext& context, const std::shared_ptr<const TCachedFile>& file,
                                const std::string& path) const {
    auto& response = context.Response;
    const auto& st = file->Stat();
    const auto& cacheControl = IsIndexFile(path) ? FIndexCacheControl : FCacheControl;
    TFileAnswer answer;
    if (!StartFileAnswer(context, file->ETag(), file->LastModified(), st, cacheControl, answer)) return;
    int error = 0;
    const THttpKeep lease = TCachedFile::Lease(file, error);
    if (!lease) CannotOpen(path, error);
    const auto size = static_cast<uint64_t>(st.st_size);
    AddBodyHeaders(response, answer, size);
    // The coding step finds the copies made before here, and keeps the one it makes.
    if (answer.Status == 200)
        response.SetCodedCopies(std::shared_ptr<const IHttpCodedCopies>(lease, file.get()));
    const auto& bytes = file->Bytes();
    if (answer.Length > SMALL_FILE_SIZE || response.IsHeadRequest() || !bytes) {
        response.SetContentType(file->MediaType());
        response.SetFileBody(lease, file->Fd(), answer.First, answer.Length);
        return;
    }
    if (answer.Status == 200)
        return response.SetContent(std::shared_ptr<const std::string>(lease, bytes.get()), file->MediaType());
    response.SetContent(bytes->substr(static_cast<size_t>(answer.First), static_cast<size_t>(answer.Length)),
                        file->MediaType());
}

// Serves the open regular file fd (owned from here on); path, relative to the root folder, names it
// in failures and gives its media type.
void TStaticServer::ServeFile(THttpContext& context, int fd, const struct stat& st,
                              const std::string& path) const {
    TFd file(fd);
    auto& response = context.Response;
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto etag = FileEntityTag(st.st_ino, size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const auto& cacheControl = IsIndexFile(path) ? FIndexCacheControl : FCacheControl;
    TFileAnswer answer;
    if (!StartFileAnswer(context, etag, CachedHttpDate(st.st_mtime), st, cacheControl, answer)) return;
    // Writers that take the lock are shut out while the file is sent, and a file that a writer
    // holds locked is not sent half-written.
    if (::flock(file.Get(), LOCK_SH | LOCK_NB) != 0) CannotOpen(path, errno);
    AddBodyHeaders(response, answer, size);
    if (answer.Length > SMALL_FILE_SIZE || response.IsHeadRequest()) {
        response.SetContentType(MediaTypeOfFile(path));
        response.SetFileBody(file.Release(), answer.First, answer.Length);
        return;
    }
    const auto body = SmallFileBuffer(static_cast<size_t>(answer.Length));
    size_t done = 0;
    while (done < body->size()) {
        const auto got = ::pread(file.Get(), body->data() + done, body->size() - done,
                                 static_cast<off_t>(answer.First + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            throw EInOutError("Cannot read file \"" + path +
                              "\": " + (got < 0 ? ErrorText(errno) : std::string("cut short")));
        done += static_cast<size_t>(got);
    }
    response.SetContent(std::shared_ptr<const std::string>(body), MediaTypeOfFile(path));
}

std::optional<std::string> StaticRelativePath(const std::vector<std::string>& segments, size_t skipCount) {
    std::string path;
    size_t seen = 0;
    for (const auto& segment : segments) {
        if (segment.empty()) continue;
        if (seen++ < skipCount) continue;
        if (!IsServableSegment(segment)) return std::nullopt;
        if (!path.empty()) path += '/';
        path += segment;
    }
    return path;
}

std::optional<std::string> StaticRelativePathOf(std::string_view rawPath, size_t prefixSegments) {
    // The segments as PathSegments splits them, each decoded straight onto the end of the path.
    std::string path;
    std::string_view rest = rawPath;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return path;
    for (size_t index = 0;; ++index) {
        const size_t slash = rest.find('/');
        const std::string_view raw = rest.substr(0, slash);
        // A segment decodes to nothing only when it is empty.
        if (index >= prefixSegments && !raw.empty()) {
            const size_t start = path.empty() ? 0 : path.size() + 1;
            if (!path.empty()) path += '/';
            AppendPercentDecoded(path, raw);
            const std::string_view segment = std::string_view(path).substr(start);
            if (!IsServableSegment(segment)) return std::nullopt;
        }
        if (slash == std::string_view::npos) return path;
        rest.remove_prefix(slash + 1);
    }
}

std::string WithoutImmutable(std::string_view cacheControl) {
    std::string result;
    for (auto directive : SplitFieldList(cacheControl)) {
        if (SameText(directive, "immutable")) continue;
        if (!result.empty()) result += ", ";
        result.append(directive);
    }
    return result;
}
