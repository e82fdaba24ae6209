/*
 * Drives THttpResponse against a TBufferSink, which records the status, headers and body it is
 * given and counts the calls. Written bytes wait in a buffer until Complete, Flush or a large body
 * sends the headers; header hooks run just before that and may still change headers, length and
 * filters. Body bytes then pass through the active filters, or a file body goes straight to the
 * sink. Once the headers are out, a new status has no effect and Reset throws.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "platform/http/Http.Response.h"
#include "platform/http/Http.Status.h"
#include "support/BufferSink.h"

namespace {

// Upper-cases what passes and holds back the last byte of each write until the next write or the
// end, so that Finish has something to flush. Counts its writes.
class TUpperFilter : public IHttpBodyFilter {
public:
    // A tag of 0 means no tag, so the filter then keeps the length of the body; any other
    // character is added once by Finish and makes the body one byte longer.
    explicit TUpperFilter(char tag = 0) : FTag(tag) {}
    bool Active() const override { return Enabled; }
    // Example: a first write of "abc" passes on "AB" and holds "C". A next write of "d" makes the
    // text "CD", passes on "C" and holds "D".
    void Write(std::string_view data, const std::function<void(std::string_view)>& out) override {
        ++Writes;
        std::string text = FHeld;
        for (char c : data)
            text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        // An empty write with nothing held leaves the text empty, and taking its last byte would
        // then start before the string, hence the check.
        FHeld = text.empty() ? "" : text.substr(text.size() - 1);
        if (text.size() > 1) out(std::string_view(text).substr(0, text.size() - 1));
    }
    // Sends the held byte and the tag in one piece and is silent when there is neither. It does
    // not clear the held byte, so one filter object serves one response.
    void Finish(const std::function<void(std::string_view)>& out) override {
        std::string rest = FHeld + (FTag ? std::string(1, FTag) : "");
        if (!rest.empty()) out(rest);
    }
    // Tests switch this on directly, or from a header hook to show that the response asks Active
    // after the hooks have run.
    bool Enabled = false;
    int Writes = 0;

private:
    char FTag;
    std::string FHeld;
};

} // namespace

TEST(HttpResponse, CompleteSetsLengthBeforeHooksThatRunInnermostFirstOnce) {
    TBufferSink sink;
    THttpResponse response(sink);
    std::string order;
    // Neither a real length nor the -1 that stands for no length, so the check below can pass only
    // if the hook has run and set it.
    int64_t seenLength = -2;
    response.AddHeaderHook([&](THttpResponse& r) {
        order += "outer;";
        seenLength = r.ContentLength();
    });
    response.AddHeaderHook([&](THttpResponse& r) {
        order += "inner;";
        r.Headers().Set("X-Inner", "1");
    });
    response.SetStatusCode(201);
    response.Write("hello ");
    response.Write("world");
    response.Complete();
    // The second call must change nothing: the hook order, HeaderCalls and FinishCalls below would
    // show a repeat.
    response.Complete();

    // The hook added last runs first, so the outer hook sees what the inner one did to the
    // headers. The length it sees is 11, from 6 bytes of "hello " and 5 of "world".
    EXPECT_EQ(order, "inner;outer;");
    EXPECT_EQ(seenLength, 11);
    EXPECT_EQ(sink.StatusCode, 201);
    EXPECT_EQ(sink.StatusReason, "Created");
    EXPECT_EQ(sink.Header("Content-Length"), "11");
    EXPECT_EQ(sink.Header("X-Inner"), "1");
    EXPECT_EQ(sink.Body, "hello world");
    EXPECT_EQ(sink.HeaderCalls, 1);
    EXPECT_EQ(sink.FinishCalls, 1);
    EXPECT_TRUE(response.Completed());
}

TEST(HttpResponse, FlushedOrLargeBodiesStreamWithoutLength) {
    {
        TBufferSink sink;
        THttpResponse response(sink);
        int hooks = 0;
        response.AddHeaderHook([&](THttpResponse&) { ++hooks; });
        response.Write("head");
        // Flush sends the headers while the total size is still unknown, which is why no
        // Content-Length can be given later on.
        response.Flush();
        EXPECT_EQ(sink.HeaderCalls, 1);
        EXPECT_EQ(sink.Body, "head");
        response.Write("-tail");
        EXPECT_EQ(sink.Body, "head-tail"); // after the headers, writes go straight out
        response.SetStatusCode(500);       // too late to matter
        response.Complete();
        EXPECT_EQ(hooks, 1);
        EXPECT_EQ(sink.StatusCode, 200);
        EXPECT_FALSE(sink.Headers.Has("Content-Length"));
        // A completed response refuses more body instead of dropping it silently.
        EXPECT_THROW(response.Write("x"), Exception);
    }
    {
        TBufferSink sink;
        THttpResponse response(sink);
        // 300 KiB in a single write, with no Flush, has to push the headers out by itself.
        std::string big(300 * 1024, 'a');
        response.Write(big);
        EXPECT_EQ(sink.HeaderCalls, 1) << "a body past the buffer limit goes out before the end";
        response.Complete();
        EXPECT_FALSE(sink.Headers.Has("Content-Length"));
        EXPECT_EQ(sink.Body.size(), big.size());
    }
}

TEST(HttpResponse, BodyFiltersRunOutermostFirstAfterTheHooksDecide) {
    TBufferSink sink;
    THttpResponse response(sink);
    auto outer = std::make_shared<TUpperFilter>('1');
    auto idle = std::make_shared<TUpperFilter>('X');
    auto inner = std::make_shared<TUpperFilter>('2');
    response.AddBodyFilter(outer);
    response.AddBodyFilter(idle);
    response.AddBodyFilter(inner);
    response.AddHeaderHook([&](THttpResponse& r) {
        // The filters were idle when they were added and wake up only here. The idle one stays off
        // and must be passed over, not called with data.
        outer->Enabled = true;
        inner->Enabled = true;
        // The length worked out from the buffer is 3, but the two tags make the body 5 bytes, so
        // the hook withdraws it with -1.
        r.SetContentLength(-1);
    });
    response.Write("abc");
    response.Complete();
    // outer turns abc into ABC and its tag; inner then appends its own tag last; idle adds nothing.
    EXPECT_EQ(sink.Body, "ABC12");
    // Writes stays 0 because an inactive filter is left out of the chain altogether; its tag X is
    // missing from the body for the same reason.
    EXPECT_EQ(idle->Writes, 0);
    EXPECT_FALSE(sink.Headers.Has("Content-Length"));
}

TEST(HttpResponse, FileBodyGoesToSendFileUnlessAFilterIsActive) {
    char path[] = "/tmp/httpresponse-test-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file holds these 10 digits followed by 2 MiB and 5 bytes of q, so an offset of 10 starts
    // exactly at the q part.
    std::string content = "0123456789";
    std::string big(2 * 1024 * 1024 + 5, 'q');
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
    ::close(fd);
    {
        TBufferSink sink;
        THttpResponse response(sink);
        // Offset 2 and length 5 pick "23456" out of the digits. With no filter active the sink
        // gets one file call and no copied pieces.
        response.SetFileBody(::open(path, O_RDONLY), 2, 5);
        response.Complete();
        EXPECT_EQ(sink.FileCalls, 1);
        EXPECT_EQ(sink.Body, "23456");
        EXPECT_EQ(sink.Header("Content-Length"), "5");
    }
    {
        TBufferSink sink;
        THttpResponse response(sink);
        auto filter = std::make_shared<TUpperFilter>();
        filter->Enabled = true;
        response.AddBodyFilter(filter);
        response.SetFileBody(::open(path, O_RDONLY), content.size(), big.size());
        response.Complete();
        EXPECT_EQ(sink.FileCalls, 0);
        // 2 MiB and 5 bytes make two full pieces and one of 5 bytes. Finish is not counted in
        // Writes.
        EXPECT_EQ(filter->Writes, 3) << "read in pieces of 1 MiB";
        EXPECT_EQ(sink.Body, std::string(big.size(), 'Q'));
    }
    {
        TBufferSink sink;
        THttpResponse response(sink);
        // One byte more than the file holds. The active filter forces the bytes to be read here,
        // and the read that comes up short must throw rather than end the body early.
        response.SetFileBody(::open(path, O_RDONLY), 0, content.size() + big.size() + 1);
        response.AddBodyFilter(std::make_shared<TUpperFilter>());
        auto active = std::make_shared<TUpperFilter>();
        active->Enabled = true;
        response.AddBodyFilter(active);
        EXPECT_THROW(response.Complete(), EInOutError) << "a file shorter than announced";
    }
    ::unlink(path);
}

TEST(HttpResponse, HeadAndBodilessStatusesSendNoBody) {
    {
        TBufferSink sink;
        // The second argument marks the answer to a HEAD request: the headers, with the length of
        // 7, are those of the full answer, while the body stays empty.
        THttpResponse response(sink, true);
        response.SetContent("{\"a\":1}", "application/json");
        response.Complete();
        EXPECT_EQ(sink.Header("Content-Length"), "7");
        EXPECT_EQ(sink.Header("Content-Type"), "application/json");
        EXPECT_EQ(sink.Body, "");
        EXPECT_EQ(sink.FinishCalls, 1);
    }
    {
        TBufferSink sink;
        THttpResponse response(sink);
        // A 204 has no body by definition, so even a length of 0 is left out.
        response.SetStatusCode(204);
        response.Complete();
        EXPECT_FALSE(sink.Headers.Has("Content-Length"));
        EXPECT_EQ(sink.StatusReason, "No Content");
    }
}

// A text many answers share goes out as it is, through the filters, and no answer changes it.
TEST(HttpResponse, ASharedBodyGoesOutWholeAndStaysAsItIs) {
    // The string is const and shared, so a filter or a later write has to work on bytes of its
    // own; the last check in the loop compares the text with its first value.
    const auto text = std::make_shared<const std::string>("{\"shared\":true}");
    const struct {
        const char* name;
        bool head;
        bool filtered;
        const char* write; // written after the shared text, or nullptr
        std::string body;
    } cases[] = {
        {"as it is", false, false, nullptr, *text},
        {"head", true, false, nullptr, ""},
        {"through a filter", false, true, nullptr, "{\"SHARED\":TRUE}"},
        {"with more written", false, false, " and more", *text + " and more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBufferSink sink;
        THttpResponse response(sink, c.head);
        // Made without a tag, so the filtered body is as long as the shared text and the length
        // announced for it stays right.
        auto filter = std::make_shared<TUpperFilter>();
        filter->Enabled = c.filtered;
        response.AddBodyFilter(filter);
        response.SetContent(text, "application/json");
        EXPECT_EQ(response.BufferedBody(), *text);
        if (c.write) response.Write(c.write);
        response.Complete();
        EXPECT_EQ(sink.Body, c.body);
        EXPECT_EQ(sink.Header("Content-Length"), std::to_string(text->size()));
        EXPECT_EQ(sink.Header("Content-Type"), "application/json");
        EXPECT_EQ(*text, "{\"shared\":true}");
    }
    // Another body, or a reset, replaces the shared text.
    TBufferSink sink;
    THttpResponse response(sink);
    response.SetContent(text, "application/json");
    response.Reset();
    // Set again after the Reset, so that the next line replaces a shared text that is really in
    // place.
    response.SetContent(text, "application/json");
    response.SetContent("own", "text/plain");
    response.Complete();
    EXPECT_EQ(sink.Body, "own");
    EXPECT_EQ(sink.Header("Content-Length"), "3");
}

TEST(HttpResponse, ResetDropsEverythingOnlyBeforeTheHeaders) {
    TBufferSink sink;
    THttpResponse response(sink);
    bool hookRan = false;
    // Status, header, hook and body are each given something to lose, and the checks below look at
    // all four.
    response.SetStatusCode(404);
    response.Headers().Set("X-A", "1");
    response.AddHeaderHook([&](THttpResponse&) { hookRan = true; });
    response.Write("gone");
    response.Reset();
    response.Write("kept");
    response.Complete();
    EXPECT_FALSE(hookRan);
    EXPECT_EQ(sink.StatusCode, 200);
    EXPECT_FALSE(sink.Headers.Has("X-A"));
    EXPECT_EQ(sink.Body, "kept");
    // After Complete the client already has the headers, so there is nothing left that could be
    // taken back and Reset throws.
    EXPECT_THROW(response.Reset(), Exception);
}

TEST(HttpResponse, StatusReasons) {
    const std::pair<int, const char*> cases[] = {{200, "OK"},
                                                 {400, "Bad Request"},
                                                 {401, "Unauthorized"},
                                                 {404, "Not Found"},
                                                 {413, "Payload Too Large"},
                                                 {431, "Request Header Fields Too Large"},
                                                 {500, "Internal Server Error"},
                                                 {299, ""},
                                                 {999, ""}};
    // Codes without a standard reason, such as 299 and 999, give an empty text and no error.
    for (const auto& [code, reason] : cases)
        EXPECT_EQ(StandardReason(code), reason) << code;
    TBufferSink sink;
    THttpResponse response(sink);
    // Setting the code afterwards replaces a custom reason, so a caller who wants their own text
    // must set it after the code.
    response.SetStatusReason("Custom");
    response.SetStatusCode(404);
    EXPECT_EQ(response.StatusReason(), "Not Found");
}
