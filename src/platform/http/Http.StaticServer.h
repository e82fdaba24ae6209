#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.Middleware.h"

class TWebFolder;
class TFileCache;
class TCachedFile;

// The static file server: answers GET and HEAD requests under its base URL with the files of one
// root folder, file by file, kept open in a cache that the kernel keeps true (Http.FileCache) and
// looked up on the disk when not kept (Http.WebFolder holds the folder and confines every look-up
// to it). Other methods get 405; folders without a trailing slash are
// redirected to the form with it and answered with their index file; anything else is 404. Files
// carry a strong ETag and Last-Modified, and conditional and single-range requests are answered
// (Http.ConditionalRequest). Its middleware list runs in front of it, the first step outermost.
class TStaticServer {
public:
    // The file server answers through this dispatcher once Register has been called.
    explicit TStaticServer(THttpDispatcher& dispatcher);
    ~TStaticServer();

    THttpDispatcher& Dispatcher() const { return FDispatcher; }

    // "scheme://host:port/path" without a trailing slash; the part of a request's path below it
    // (which the dispatcher tells) names the file.
    const std::string& BaseUrl() const { return FBaseUrl; }
    void SetBaseUrl(std::string baseUrl);
    // The root folder as configured; a relative folder is taken from the working directory.
    const std::string& RootDir() const { return FRootDir; }
    void SetRootDir(std::string rootDir) { FRootDir = std::move(rootDir); }
    // The Cache-Control value of every file answer; empty (the default): none. Index files get it
    // without an "immutable" directive, since their name stays while what they name changes.
    const std::string& CacheControl() const { return FCacheControl; }
    void SetCacheControl(std::string cacheControl) { FCacheControl = std::move(cacheControl); }
    // Whether files are found with the kernel's confined look-up when it has one (the default); off
    // forces the checked look-up that kernels without it get.
    void SetKernelConfinement(bool on) { FKernelConfinement = on; }
    // The open-file cache's bounds (Http.FileCache); MaxEntries 0 turns the cache off, so every
    // request looks its file up on the disk.
    void SetFileCacheLimits(size_t maxEntries, uint64_t maxBytes);
    // The cache, once registered (nothing when off); for tests.
    const TFileCache* FileCache() const { return FCache.get(); }

    std::vector<std::shared_ptr<IHttpServerMiddleware>>& Middleware() { return FMiddleware; }
    // Index files tried, in order, for a folder URL with its trailing slash.
    static const std::vector<std::string>& IndexFiles();

    // Opens the root folder and gives the dispatcher this server's base URL, middleware list and
    // file server; call before the dispatcher starts. The settings are only read from then on, so
    // requests take no lock.
    void Register();

    // The file server itself, the innermost step. Raises on a failure to open or read a file that
    // exists.
    void ServeRequest(THttpContext& context) const;

private:
    void ServeFile(THttpContext& context, int fd, const struct stat& st, const std::string& path) const;
    void ServeCached(THttpContext& context, const std::shared_ptr<const TCachedFile>& file,
                     const std::string& path) const;
    // Serves the regular file fd (owned from here on) found for path, keeping it in the cache when
    // it may be kept.
    void ServeFound(THttpContext& context, int fd, const struct stat& st, const std::string& path) const;

    THttpDispatcher& FDispatcher;
    std::string FBaseUrl;
    std::string FRootDir;
    std::string FCacheControl;
    std::string FIndexCacheControl;
    bool FKernelConfinement = true;
    std::unique_ptr<TWebFolder> FFolder;
    size_t FCacheEntries = 10'000;
    uint64_t FCacheBytes = 64ull << 20;
    std::unique_ptr<TFileCache> FCache;
    std::vector<std::shared_ptr<IHttpServerMiddleware>> FMiddleware;
};

// The root-relative path of a request: the decoded path segments after the first skipCount
// non-empty ones, empty segments dropped, joined with "/". Nothing when a segment would leave the
// root folder (".", "..", or one holding "/", "\" or ":"): such a request is answered as missing.
std::optional<std::string> StaticRelativePath(const std::vector<std::string>& segments, size_t skipCount);
// The same path for a request's raw path and its prefix's segment count: StaticRelativePath of
// the request's OwnSegments(), made without splitting the path into strings.
std::optional<std::string> StaticRelativePathOf(std::string_view rawPath, size_t prefixSegments);

// A Cache-Control value without its "immutable" directive.
std::string WithoutImmutable(std::string_view cacheControl);
