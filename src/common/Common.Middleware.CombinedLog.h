#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/Common.Logging.h"
#include "platform/http/Http.Middleware.h"

// The access log ([Settings] AccessLog): one line per request in the "combined" format that web
// servers write and GoAccess, fail2ban, AWStats and the like read, with the request id after it:
//
//   203.0.113.9 - - [05/Mar/2026:14:07:09 +0100] "GET /korvl/brenmoor/app/ HTTP/1.1" 200 512 "-" "curl/8.0"
//   6f1c...
//
// The client is the address the login throttle counts (the peer, or behind a [Security]
// TrustedProxies proxy the client its X-Forwarded-For names), the time the moment the request
// arrived (local time with its offset), the bytes the body's length ("-" for none or not known in
// advance), referrer and user agent as sent ("-" when absent). Quotation marks, backslashes, control
// characters and bytes outside ASCII in the quoted fields are escaped (\", \\, \xNN) so that no
// request can forge a line.
class TCombinedLogMiddleware : public THttpServerMiddleware {
public:
    // Hands each line to the appender (its SendText) once the chain has made the answer; the
    // request's client and id come from the request-id step, which runs before this one.
    explicit TCombinedLogMiddleware(std::shared_ptr<ILogAppender> appender);

    void ProcessRequest(THttpContext& context, const THttpNext& next) override;

private:
    std::shared_ptr<ILogAppender> FAppender;
};

// What one line says.
struct TCombinedLogFacts {
    std::string_view Client;
    std::chrono::system_clock::time_point When;
    std::string_view Method, Target, Protocol; // the request line as received
    int Status = 0;
    int64_t Bytes = -1;                   // -1: "-"
    std::string_view Referrer, UserAgent; // empty: "-"
    std::string_view RequestId;
};

std::string CombinedLogLine(const TCombinedLogFacts& facts);
