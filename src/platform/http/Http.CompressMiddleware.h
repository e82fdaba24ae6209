#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/Http.Middleware.h"

// The compression step: picks gzip or deflate (zlib format) from the request's "accept-encoding"
// and, when the response qualifies as its headers go out, compresses the body while it is written,
// so that a large body never sits in memory whole.
class TCompressMiddleware : public THttpServerMiddleware {
public:
    // Bodies whose length is known and below this go out as written.
    static constexpr int64_t DEFAULT_THRESHOLD = 1024;

    void ProcessRequest(THttpContext& context, const THttpNext& next) override;
};

// The coding an "accept-encoding" value asks for: "gzip", "deflate" or "identity", the one with the
// highest quality value, ties going to the earlier of the three; "" when none is acceptable.
std::string ChooseContentEncoding(std::string_view acceptEncoding);

// Whether a response of this content type is worth compressing: a textual media type.
bool IsCompressibleType(std::string_view contentType);

// Whether a response with these status, headers and length may be compressed (everything but the
// choice of coding).
bool ShouldCompress(const THttpResponse& response);
