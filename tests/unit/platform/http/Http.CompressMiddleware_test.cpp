/*
 * Tests the compression step at three levels: the pure decisions on encoding and media type, the
 * step run in a chain over an in-memory sink, and a dispatcher answering real connections. A
 * deterministic text generator supplies the bodies, so a test can rebuild the expected text from
 * its size alone and compare it with the inflated answer. The decision is tied to the moment the
 * headers go out, so handlers set status, type and extra headers first and the tests then look at
 * what reached the sink or client. The last test makes a header hook fail after compression was
 * chosen and checks the replacement answer.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/http/Http.CompressMiddleware.h"
#include "platform/http/Http.Dispatcher.h"
#include "support/BufferSink.h"
#include "support/HttpClient.h"
#include "support/Inflate.h"

namespace {

// Text that compresses, but not to nothing: digits of a simple generator.
std::string SampleText(size_t size) {
    std::string text;
    // The fixed seed makes the text repeatable: two calls with the same size return the same
    // bytes, and a shorter text is a prefix of a longer one. The round-trip comparisons below
    // depend on this. The unsigned 32-bit arithmetic wraps by definition, so the sequence does not
    // vary by platform.
    uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += std::to_string(state % 100000) + ' ';
    }
    // The loop stops at or past the size, usually in the middle of a number, so the surplus is cut
    // off. The size must be exact because the tests probe 1023 against 1024 bytes.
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
    // A nullopt leaves the header out altogether, which is a different request from one that
    // carries an empty value.
    if (acceptEncoding) request.Headers.Add("Accept-Encoding", *acceptEncoding);
    TBufferSink sink;
    // The response is told about HEAD when it is built, so it can hold back the body while still
    // reporting its length.
    THttpResponse response(sink, method == "HEAD");
    THttpContext context{request, response, {}};
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps{std::make_shared<TCompressMiddleware>()};
    RunMiddlewareChain(
        steps,
        [&](THttpContext& c) {
            c.Response.SetStatusCode(status);
            c.Response.SetContent(body, contentType);
            // The extra headers go in after the content but before Complete, so they are in place
            // when the step looks at them to decide.
            for (const auto& [name, value] : extra)
                c.Response.Headers().Set(name, value);
        },
        context);
    // Completing the response comes before the sink is returned, so the caller sees the finished
    // body, including the end of the compressed stream, which Inflate needs to restore the whole
    // text.
    response.Complete();
    return sink;
}

} // namespace

// An entry without a q value counts as 1, so "gzip;q=0.5, identity" picks identity, while equal
// values fall back to the order in the test's name. A star stands for the codings not listed: in
// "gzip;q=0, *;q=0.3" gzip stays refused and deflate gets 0.3. An entry with an invalid quality,
// such as 1.5 or abc, is dropped without spoiling the others. An empty result means that nothing
// usable was offered.
TEST(CompressMiddleware, ChoosesByQualityWithTiesInOrderGzipDeflateIdentity) {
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

// Matching ignores case and parameters, and accepts the +json and +xml suffixes. It compares the
// whole subtype, not its beginning, which is why application/jsonx is refused although
// application/json is accepted. An empty type is not compressible.
TEST(CompressMiddleware, CompressibleTypes) {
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
    struct {
        const char* name;
        const char* method;
        std::optional<std::string> accept;
        const char* type;
        // The threshold is inclusive: 1024 bytes are compressed and 1023 are not.
        size_t size;
        THeaderList extra;
        int status;
        const char* encoding; // "" for an answer that goes out as written
        // An empty string means the answer carries no Vary. In these cases Accept-Encoding is
        // added only when the step compresses, and it is not repeated if the handler already
        // listed it in another case or sent a star.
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
        // This looks at the two codings the step itself produces. The "already encoded" case
        // carries br from the handler, so it belongs to the other branch: its body must pass
        // through untouched with its length kept.
        bool compressed =
            sink.Header("Content-Encoding") == "gzip" || sink.Header("Content-Encoding") == "deflate";
        if (compressed) {
            // The handler's length counts the uncompressed bytes. If it went out with a compressed
            // body, the client would wait for bytes that never come.
            EXPECT_FALSE(sink.Headers.Has("Content-Length"));
            // The deflate coding in HTTP is a deflate stream in a zlib wrapper, so it needs
            // different window bits from gzip. Using the wrong ones would make the inflation fail
            // on a correct body.
            int windowBits = sink.Header("Content-Encoding") == "gzip" ? INFLATE_GZIP : INFLATE_ZLIB;
            EXPECT_EQ(Inflate(sink.Body, windowBits), body);
        } else {
            EXPECT_EQ(sink.Header("Content-Length"), std::to_string(body.size()));
            // A HEAD answer still announces the 4000 bytes a GET would deliver, but sends none of
            // them.
            EXPECT_EQ(sink.Body, std::string(c.method) == "HEAD" ? "" : body);
        }
    }
}

// An answer that streams, its length unknown, is compressed piece by piece as it is written: bytes
// reach the client before the handler has finished, and they decode to everything written.
TEST(CompressMiddleware, CompressesWhileTheBodyStreams) {
    // One piece is 64 KiB, twice the 32 KiB window of deflate, so repeating it gives the
    // compressor no earlier copy to refer back to. The saving comes from the small alphabet of
    // digits and spaces.
    const std::string piece = SampleText(64 * 1024);
    constexpr int PIECES = 48;
    THttpRequest request;
    request.Method = "GET";
    request.Headers.Add("Accept-Encoding", "gzip");
    TBufferSink sink;
    THttpResponse response(sink);
    THttpContext context{request, response, {}};
    std::vector<std::shared_ptr<IHttpServerMiddleware>> steps{std::make_shared<TCompressMiddleware>()};
    size_t sentHalfway = 0;
    RunMiddlewareChain(
        steps,
        [&](THttpContext& c) {
            c.Response.SetStatusCode(200);
            // Only the type is set and no length, so the step cannot compare a size with its
            // threshold and has to decide on the type and the request alone.
            c.Response.SetContentType("text/plain");
            for (int i = 0; i < PIECES; ++i) {
                c.Response.Write(piece);
                // The sample is taken after the write with i = 24, when 25 of the 48 pieces,
                // 1638400 bytes, have been written. Output held back until Complete would leave
                // the size at 0 here.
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
    EXPECT_EQ(Inflate(sink.Body, INFLATE_GZIP), expected);
    // The full text is 48 * 65536 = 3145728 bytes, so the compressed body must stay under 1572864.
    EXPECT_LT(sink.Body.size(), expected.size() / 2);
}

// Over a real connection: the compressed answer goes out chunked on HTTP/1.1 and close-delimited on
// HTTP/1.0; answers that stay as written keep their length.
TEST(CompressMiddleware, OverTheWire) {
    THttpDispatcher dispatcher;
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The number is
    // known only once the dispatcher has started, and the clients below ask Port() for it.
    dispatcher.SetBaseUrl("http://127.0.0.1:0/compress");
    dispatcher.SetListenAddress("127.0.0.1");
    dispatcher.SetMiddlewares({std::make_shared<TCompressMiddleware>()});
    dispatcher.SetHandler([](THttpContext& c) {
        // The size comes as the last path segment: /compress/<bytes>, or /compress/stream/<bytes> for
        // a body written in pieces whose length is not known in advance.
        size_t size = std::stoul(c.Request.Path.substr(c.Request.Path.rfind('/') + 1));
        c.Response.SetStatusCode(200);
        // SetContent hands over the whole body with its length, whereas the streaming path calls
        // Write repeatedly. For 3000000 bytes that makes 60 writes of 50000.
        if (!c.Request.Path.starts_with("/compress/stream/")) {
            c.Response.SetContent(SampleText(size), "application/json; charset=utf-8");
            return;
        }
        c.Response.SetContentType("text/plain");
        std::string body = SampleText(size);
        for (size_t at = 0; at < body.size(); at += 50000)
            c.Response.Write(std::string_view(body).substr(at, 50000));
    });
    dispatcher.Start();
    struct {
        const char* name;
        const char* method;
        const char* protocol;
        const char* accept;
        size_t size;
        const char* encoding;
        // This member comes last and has a default, so that rows which do not stream can leave it
        // out.
        bool streamed = false;
    } cases[] = {
        {"1024 bytes, gzip", "GET", "HTTP/1.1", "gzip", 1024, "gzip"},
        {"1023 bytes, gzip", "GET", "HTTP/1.1", "gzip", 1023, ""},
        {"deflate before gzip", "GET", "HTTP/1.1", "deflate;q=0.9, gzip;q=0.9", 5000, "gzip"},
        {"deflate preferred", "POST", "HTTP/1.1", "gzip;q=0.2, deflate", 5000, "deflate"},
        {"HEAD", "HEAD", "HTTP/1.1", "gzip", 5000, ""},
        {"identity", "GET", "HTTP/1.1", "identity", 5000, ""},
        {"none", "GET", "HTTP/1.1", nullptr, 5000, ""},
        {"HTTP/1.0", "GET", "HTTP/1.0", "gzip", 300000, "gzip"},
        {"streamed, length unknown", "GET", "HTTP/1.1", "gzip", 3000000, "gzip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own connection. The HTTP/1.0 answer ends when the connection closes,
        // so a shared connection could not serve the cases after it.
        THttpClient client(dispatcher.Port());
        std::string raw = std::string(c.method) + (c.streamed ? " /compress/stream/" : " /compress/") +
                          std::to_string(c.size) + " " + c.protocol + "\r\nHost: 127.0.0.1\r\n";
        // A null accept sends no Accept-Encoding line at all, and the answer must then stay
        // uncompressed.
        if (c.accept) raw += std::string("Accept-Encoding: ") + c.accept + "\r\n";
        // The POST carries no body, and the explicit zero length tells the server not to expect
        // one.
        if (std::string(c.method) == "POST") raw += "Content-Length: 0\r\n";
        client.Send(raw + "\r\n");
        // The reader has to know about HEAD: the answer announces 5000 bytes but none follow, so
        // reading by Content-Length would block.
        THttpClientResponse response = client.ReadResponse(std::string(c.method) == "HEAD");
        EXPECT_EQ(response.StatusCode, 200);
        EXPECT_EQ(response.Header("Content-Encoding"), c.encoding);
        std::string expected = SampleText(c.size);
        if (*c.encoding) {
            EXPECT_FALSE(response.Headers.Has("Content-Length"));
            EXPECT_EQ(response.Chunked, std::string(c.protocol) == "HTTP/1.1");
            EXPECT_EQ(response.Header("Vary"), "Accept-Encoding");
            EXPECT_EQ(Inflate(response.Body, std::string(c.encoding) == "gzip" ? INFLATE_GZIP : INFLATE_ZLIB),
                      expected);
        } else {
            EXPECT_FALSE(response.Chunked);
            EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.size));
            EXPECT_EQ(response.Body, std::string(c.method) == "HEAD" ? "" : expected);
        }
    }
    dispatcher.Stop();
}

namespace {

// An outer step whose response-headers hook fails, as a logging step does when its log cannot be
// written: its hook runs after the compression step's has switched compression on.
class TFailingHookStep : public THttpServerMiddleware {
public:
    void ProcessRequest(THttpContext& context, const THttpNext& next) override {
        // The hook is added before next is called, so it is registered ahead of the inner step's
        // hook. Hooks added later run earlier, which is what puts this failure after the
        // compression decision.
        context.Response.AddHeaderHook([](THttpResponse&) { throw EInOutError("log full"); });
        next(context);
    }
};

} // namespace

// The failure answer that replaces a response whose compression was already switched on has its
// headers cleared, so it goes out as written: plain text matching its length.
TEST(CompressMiddleware, FailureAnswerAfterTheDecisionGoesOutUncompressed) {
    THttpDispatcher dispatcher;
    dispatcher.SetBaseUrl("http://127.0.0.1:0/compress");
    dispatcher.SetListenAddress("127.0.0.1");
    // The order matters. With the failing step second, its hook would run before the compression
    // step's, and the test would no longer cover a decision that has to be undone.
    dispatcher.SetMiddlewares(
        {std::make_shared<TFailingHookStep>(), std::make_shared<TCompressMiddleware>()});
    dispatcher.SetHandler([](THttpContext& c) {
        c.Response.SetStatusCode(200);
        c.Response.SetContent(SampleText(5000), "application/json");
    });
    dispatcher.Start();
    auto response =
        THttpClient::Fetch(dispatcher.Port(), "GET", "/compress/x", {{"Accept-Encoding", "gzip"}});
    dispatcher.Stop();
    EXPECT_EQ(response.StatusCode, 500);
    EXPECT_EQ(response.Header("Content-Encoding"), "");
    // The comparison is on the raw body, without inflating, so it also proves that no compressed
    // bytes were sent. The text is built from the exception's class and message.
    EXPECT_EQ(response.Body, "Exception Class: EInOutError \r\nMessage: log full");
}
