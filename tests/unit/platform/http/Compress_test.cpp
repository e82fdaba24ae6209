/*
 * Tests the compression step for HTTP answers: which encoding it picks, which content types
 * qualify and what the client receives. Serve sends one request through a chain holding just that
 * step and collects status, headers and body in a TBufferSink. Inflate then decodes the body with
 * zlib, so the tests compare content rather than compressed bytes. A response must be completed
 * before its sink is decoded, since a compressed stream can be closed only once the whole body is
 * known.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

#include "platform/http/CompressMiddleware.h"
#include "support/BufferSink.h"

namespace {

// zlib's inflate with the given window bits: 15 + 16 reads only gzip, 15 only the zlib format.
std::string Inflate(const std::string& data, int windowBits) {
    // Zeroing the structure gives zlib null allocator pointers, which select its default
    // allocator, and an empty input, both of which must be set before inflateInit2.
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) throw std::runtime_error("inflateInit2");
    // zlib declares the input pointer without const but does not write through it, so casting the
    // const away is harmless here.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int rc;
    // Each round hands over a fresh 16384-byte buffer and keeps the part that was filled: 40000
    // decoded bytes take rounds of 16384, 16384 and 7232. Truncated input ends the loop too,
    // because inflate returns Z_BUF_ERROR once it can make no progress.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == Z_OK);
    // Reaching the end marker is not enough: input left over after it would mean extra bytes
    // behind the stream.
    bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    // Comes before the throw so that zlib's state is released on both paths.
    inflateEnd(&stream);
    if (!whole) throw std::runtime_error("not one complete stream");
    return out;
}

// Text that compresses, but not to nothing: digits of a simple generator.
std::string SampleText(size_t size) {
    std::string text;
    // The fixed seed makes the text the same in each call and run.
    uint32_t state = 12345;
    while (text.size() < size) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The first state is
        // 3554416254, so the text begins with "16254 ".
        state = state * 1103515245u + 12345u;
        text += std::to_string(state % 100000) + ' ';
    }
    // The loop adds 2 to 6 characters at a time and may overshoot, so the text is cut to the exact
    // size; the 1023 and 1024 byte cases depend on this.
    text.resize(size);
    return text;
}

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// Passes one request through the compression step to a handler that answers body with the given
// type and extra headers; the response is completed as the dispatcher would.
TBufferSink Serve(const std::string& method, std::optional<std::string> acceptEncoding,
                  const std::string& contentType, const std::string& body, const THeaderList& extra = {},
                  int status = 200) {
    THttpRequest request;
    request.Method = method;
    // No value means no header at all, which is a different request from one with an empty header.
    if (acceptEncoding) request.Headers.Add("Accept-Encoding", *acceptEncoding);
    TBufferSink sink;
    // For HEAD the response is told to leave out the body while the handler still sets it.
    THttpResponse response(sink, method == "HEAD");
    THttpContext context{request, response, {}, {}};
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps{std::make_shared<TCompressMiddleware>()};
    RunMiddlewareChain(
        steps,
        [&](THttpContext& c) {
            // The extra headers are set after the content, so the step can take them into account
            // only if it decides when the headers go out, not when the content is set.
            c.Response.SetStatusCode(status);
            c.Response.SetContent(body, contentType);
            for (const auto& [name, value] : extra)
                c.Response.Headers().Set(name, value);
        },
        context);
    response.Complete();
    return sink;
}

} // namespace

TEST(CompressMiddleware, ChoosesByQualityWithTiesInOrderGzipDeflateIdentity) {
    // An empty result means that no supported encoding was accepted by name or wildcard; identity
    // is returned just when the client lists it and it wins. The wildcard covers encodings not
    // named elsewhere, so "gzip;q=0, *;q=0.3" leaves deflate. An entry whose quality is above 1 or
    // not a number is dropped rather than counted as 1.
    struct {
        const char* accept;
        const char* chosen;
    } cases[] = {
        {"gzip", "gzip"},
        {"deflate", "deflate"},
        {"identity", "identity"},
        {"deflate, gzip", "gzip"},
        {"deflate;q=0.8, gzip;q=0.8", "gzip"},
        {"deflate ; q=1.0 , GZIP ; Q=1", "gzip"},
        {"deflate;q=0.9, gzip;q=0.8", "deflate"},
        {"gzip;q=0.5, identity", "identity"},
        {"gzip;q=0.5, identity;q=0.5", "gzip"},
        {"gzip;q=0", ""},
        {"gzip;q=0, deflate;q=0.001", "deflate"},
        {"*", "gzip"},
        {"*;q=0", ""},
        {"gzip;q=0, *;q=0.3", "deflate"},
        {"br, zstd", ""},
        {"br;q=1, deflate;q=0.1", "deflate"},
        {"", ""},
        {"gzip;q=1.5", ""},
        {"gzip;q=abc, deflate", "deflate"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseContentEncoding(c.accept), c.chosen) << c.accept;
}

TEST(CompressMiddleware, CompressibleTypes) {
    // Case and parameters such as the charset are ignored, and the +json and +xml endings count.
    // "application/jsonx" shows that a known type must match as a whole, not as a prefix.
    struct {
        const char* type;
        bool compressible;
    } cases[] = {
        {"text/html", true},
        {"Text/CSS; charset=utf-8", true},
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/javascript", true},
        {"application/xml", true},
        {"application/wasm", true},
        {"application/problem+json", true},
        {"image/svg+xml", true},
        {"image/png", false},
        {"application/octet-stream", false},
        {"application/jsonx", false},
        {"font/woff2", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCompressibleType(c.type), c.compressible) << c.type;
}

// Which answers go out compressed, and what their headers say.
TEST(CompressMiddleware, DecidesWhenTheHeadersGoOut) {
    // The rows cover the size limit, where 1024 bytes are compressed and 1023 are not, then the
    // request method and the headers that forbid or allow a change. A partial answer stays as it
    // is because its Content-Range counts bytes of the unchanged body. Vary is extended only if it
    // lists neither Accept-Encoding nor a star.
    struct {
        const char* name;
        const char* method;
        std::optional<std::string> accept;
        const char* type;
        size_t size;
        THeaderList extra;
        int status;
        const char* encoding; // "" for an answer that goes out as written
        const char* vary;
    } cases[] = {
        {"1024 bytes of JSON", "GET", "gzip", "application/json", 1024, {}, 200, "gzip", "Accept-Encoding"},
        {"1023 bytes of JSON", "GET", "gzip", "application/json", 1023, {}, 200, "", ""},
        {"deflate asked", "POST", "deflate", "text/plain", 4000, {}, 200, "deflate", "Accept-Encoding"},
        {"deflate listed first",
         "GET",
         "deflate, gzip",
         "text/html",
         4000,
         {},
         200,
         "gzip",
         "Accept-Encoding"},
        {"HEAD", "HEAD", "gzip", "text/html", 4000, {}, 200, "", ""},
        {"identity", "GET", "identity", "text/html", 4000, {}, 200, "", ""},
        {"no accept-encoding", "GET", std::nullopt, "text/html", 4000, {}, 200, "", ""},
        {"gzip refused", "GET", "gzip;q=0", "text/html", 4000, {}, 200, "", ""},
        {"binary type", "GET", "gzip", "image/png", 4000, {}, 200, "", ""},
        {"no-transform", "GET", "gzip", "text/html", 4000, {{"Cache-Control", "No-Transform"}}, 200, "", ""},
        {"other cache-control",
         "GET",
         "gzip",
         "text/html",
         4000,
         {{"Cache-Control", "no-cache"}},
         200,
         "gzip",
         "Accept-Encoding"},
        {"content-range",
         "GET",
         "gzip",
         "text/html",
         4000,
         {{"Content-Range", "bytes 0-3999/8000"}},
         206,
         "",
         ""},
        {"already encoded", "GET", "gzip", "text/html", 4000, {{"Content-Encoding", "br"}}, 200, "br", ""},
        {"identity encoding",
         "GET",
         "gzip",
         "text/html",
         4000,
         {{"Content-Encoding", "identity"}},
         200,
         "gzip",
         "Accept-Encoding"},
        {"vary kept and extended",
         "GET",
         "gzip",
         "text/html",
         4000,
         {{"Vary", "Origin"}},
         200,
         "gzip",
         "Origin, Accept-Encoding"},
        {"vary already lists it",
         "GET",
         "gzip",
         "text/html",
         4000,
         {{"Vary", "origin, accept-encoding"}},
         200,
         "gzip",
         "origin, accept-encoding"},
        {"vary star", "GET", "gzip", "text/html", 4000, {{"Vary", "*"}}, 200, "gzip", "*"},
        {"error answer", "GET", "gzip", "application/json", 4000, {}, 404, "gzip", "Accept-Encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = SampleText(c.size);
        TBufferSink sink = Serve(c.method, c.accept, c.type, body, c.extra, c.status);
        EXPECT_EQ(sink.Header("Content-Encoding"), c.encoding);
        EXPECT_EQ(sink.Header("Vary"), c.vary);
        // Testing for a non-empty encoding would be wrong: the "br" row has one, yet its body was
        // left alone by the step.
        bool compressed =
            sink.Header("Content-Encoding") == "gzip" || sink.Header("Content-Encoding") == "deflate";
        if (compressed) {
            // The compressed size is not known when the headers go out, and the plain size would
            // be wrong for this body.
            EXPECT_FALSE(sink.Headers.Has("Content-Length"));
            int windowBits = sink.Header("Content-Encoding") == "gzip" ? 15 + 16 : 15;
            EXPECT_EQ(Inflate(sink.Body, windowBits), body);
        } else {
            EXPECT_EQ(sink.Header("Content-Length"), std::to_string(body.size()));
            // A HEAD answer still states the length of 4000 although no body follows.
            EXPECT_EQ(sink.Body, std::string(c.method) == "HEAD" ? "" : body);
        }
    }
}

// An answer that streams, its length unknown, is compressed piece by piece as it is written: bytes
// reach the client before the handler has finished, and they decode to everything written.
TEST(CompressMiddleware, CompressesWhileTheBodyStreams) {
    // 48 pieces of 65536 bytes make 3145728 bytes.
    const std::string piece = SampleText(64 * 1024);
    constexpr int PIECES = 48;
    THttpRequest request;
    request.Method = "GET";
    request.Headers.Add("Accept-Encoding", "gzip");
    TBufferSink sink;
    THttpResponse response(sink);
    THttpContext context{request, response, {}, {}};
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps{std::make_shared<TCompressMiddleware>()};
    size_t sentHalfway = 0;
    RunMiddlewareChain(
        steps,
        [&](THttpContext& c) {
            c.Response.SetStatusCode(200);
            // Setting just the type, not the content, leaves the length undeclared.
            c.Response.SetContentType("text/plain");
            for (int i = 0; i < PIECES; ++i) {
                c.Response.Write(piece);
                // Taken right after the 25th write, with 23 still to come, so anything in the sink
                // now was sent while the handler was running.
                if (i == PIECES / 2) sentHalfway = sink.Body.size();
            }
        },
        context);
    response.Complete();
    EXPECT_EQ(sink.Header("Content-Encoding"), "gzip");
    EXPECT_GT(sentHalfway, 0u);
    std::string expected;
    for (int i = 0; i < PIECES; ++i)
        expected += piece;
    EXPECT_EQ(Inflate(sink.Body, 15 + 16), expected);
    // The saving comes from the digits, not the repeats: deflate looks back at most 32 KiB, and
    // equal pieces lie 64 KiB apart.
    EXPECT_LT(sink.Body.size(), expected.size() / 2);
}
