#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.Middleware.h"

// The static file server: answers GET and HEAD requests under its base URL with the files of one
// root folder, file by file, looked up anew for every request. Other methods get 405; folders
// without a trailing slash are redirected to the form with it and answered with their index file;
// anything else is 404. Its middleware list runs in front of it, the first step outermost.
class TStaticServer {
public:
    // The file server answers through this dispatcher once Register has been called.
    explicit TStaticServer(THttpDispatcher& ADispatcher);

    THttpDispatcher& Dispatcher() const { return FDispatcher; }

    // "scheme://host:port/path" without a trailing slash; the part of a request's path below it
    // (which the dispatcher tells) names the file.
    const std::string& BaseUrl() const { return FBaseUrl; }
    void SetBaseUrl(std::string ABaseUrl);
    // The root folder as configured; a relative folder is taken from the working directory.
    const std::string& RootDir() const { return FRootDir; }
    void SetRootDir(std::string ARootDir) { FRootDir = std::move(ARootDir); }

    std::vector<std::shared_ptr<IHttpServerMiddleware>>& Middleware() { return FMiddleware; }
    // Index files tried, in order, for a folder URL with its trailing slash.
    static const std::vector<std::string>& IndexFiles();

    // Gives the dispatcher this server's base URL, middleware list and file server; call before the
    // dispatcher starts. The settings are only read from then on, so requests take no lock.
    void Register();

    // The file server itself, the innermost step. Raises on a failure to open or read a file that
    // exists, and on a path segment holding a character that file names may not contain.
    void ServeRequest(THttpContext& Context) const;

private:
    THttpDispatcher& FDispatcher;
    std::string FBaseUrl;
    std::string FRootDir;
    std::vector<std::shared_ptr<IHttpServerMiddleware>> FMiddleware;
};

// The root-relative path of a request: the decoded path segments after the first skipCount
// non-empty ones, empty segments dropped, joined with "/". Nothing when a segment would leave the
// root folder (".", "..", or one holding "/", "\" or ":"): such a request is answered as missing.
std::optional<std::string> StaticRelativePath(const std::vector<std::string>& segments, size_t skipCount);

// Whether a file name part holds a character that portable file names may not contain: a control
// character below 32, or one of < > " | ? *.
bool HasForbiddenFileNameChar(std::string_view name);
