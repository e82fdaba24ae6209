#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/Common.Logging.h"
#include "platform/http/Http.Middleware.h"

// Traces every request of a REST server: two lines when it arrives and a third, with the final
// status, when the answer's headers go out. All lines are at level 1, written through a logger of
// its own that copies the given logger's appenders at creation. One instance serves every request
// of its server at once; the per-request summary lives in the hook it registers.
class TLoggingMiddleware : public THttpServerMiddleware {
public:
    explicit TLoggingMiddleware(const std::shared_ptr<ILogger>& logger);

    // Logs, registers the status hook and passes the request on; catches nothing.
    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    std::shared_ptr<ILogger> FLogger;
};

// One request as the log describes it. Only method, path, query and protocol make up its text.
class THttpRequestLog : public ILog {
public:
    THttpRequestLog(std::string method, std::string uriPath, std::string uriQuery, std::string protocol,
                    std::string remoteIp, std::string headers, std::string content, int64_t contentLength);

    // RequestLogText of method, path, query and protocol.
    std::string GetMessage() const override;

    const std::string& Method() const { return FMethod; }
    const std::string& UriPath() const { return FUriPath; }
    const std::string& UriQuery() const { return FUriQuery; }
    const std::string& Protocol() const { return FProtocol; }
    const std::string& RemoteIp() const { return FRemoteIp; }
    const std::string& Headers() const { return FHeaders; }
    const std::string& Content() const { return FContent; }
    int64_t ContentLength() const { return FContentLength; }

private:
    std::string FMethod;
    std::string FUriPath;
    std::string FUriQuery;
    std::string FProtocol;
    std::string FRemoteIp;
    std::string FHeaders;
    std::string FContent;
    int64_t FContentLength;
};

// "method path+query protocol" as the request's lines write it: control characters escaped (\r,
// \n, \t, \xNN) so that no request can forge lines, leading and trailing blanks left out.
std::string RequestLogText(std::string_view method, std::string_view path, std::string_view query,
                           std::string_view protocol);

// The log entry of a request: decoded path and query, header lines "name: value" CR LF, the body.
std::shared_ptr<THttpRequestLog> GetNewHttpRequestLog(const THttpRequest& request);
