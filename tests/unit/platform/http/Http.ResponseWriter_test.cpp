/*
 * Runs answers through a THttpResponse and its THttpResponseWriter into a sink in memory, then
 * compares the exact bytes that would reach the client. An answer sets status, headers and body on
 * the response, Complete() ends it, and after that the writer tells whether the connection may
 * carry another request. The Date value is masked before whole answers are compared, as it depends
 * on the clock. Further tests cover file bodies, ready-made simple answers and a buffer that
 * several writers use in turn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>

#include "platform/http/Http.ResponseWriter.h"

namespace {

// The byte sink of a writer as a buffer: what would go on the wire, file ranges read in place, and
// the pieces it came in.
class TWireBuffer : public IHttpByteSink {
public:
    void WriteBytes(std::string_view data) override {
        Wire.append(data);
        ++Writes;
    }
    // Counts as two writes, since both parts pass through WriteBytes; a test that expects one
    // write therefore also rules out a gathered one.
    void WriteGathered(std::string_view head, std::string_view body) override {
        WriteBytes(head);
        WriteBytes(body);
    }
    // Reads at the given offset without moving the descriptor's own position. A failed read adds
    // nothing to Wire, so it shows up as missing body bytes, while the call is still counted.
    void WriteFile(int fd, uint64_t offset, uint64_t length, const THttpKeep&) override {
        std::string chunk(static_cast<size_t>(length), '\0');
        ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        Wire.append(chunk.data(), got > 0 ? static_cast<size_t>(got) : 0);
        ++Files;
    }
    std::string Wire;
    int Writes = 0;
    int Files = 0;
};

// The wire text with the Date header's value, which changes every second, as "D".
std::string WithoutDate(const std::string& wire) {
    return std::regex_replace(wire, std::regex("Date: [^\r]*\r\n"), "Date: D\r\n");
}

struct TResult {
    std::string Wire;
    bool KeepAlive;
    bool Finished;
};

// The flags are read only after Complete(), because a body that falls short of its length can't be
// known as such until the answer ends.
TResult Write(unsigned version, bool keepAlive, bool head, const std::function<void(THttpResponse&)>& answer,
              bool stopping = false) {
    TWireBuffer buffer;
    std::atomic<bool> stop{stopping};
    THttpResponseWriter writer(buffer, version, keepAlive, stop);
    THttpResponse response(writer, head);
    answer(response);
    response.Complete();
    return {WithoutDate(buffer.Wire), writer.ConnectionContinues(), writer.Finished()};
}

} // namespace

TEST(HttpResponseWriter, FramingByVersionLengthMethodAndStatus) {
    auto text = [](THttpResponse& r) { r.SetContent("hello", "text/plain"); };
    // Flush() sends the head before any length is known, so the writer must frame the body some
    // other way: in chunks for version 11, by closing the connection for version 10.
    auto streamed = [](THttpResponse& r) {
        r.SetStatusCode(200);
        r.Flush();
        r.Write("hello");
        // An empty write must put nothing on the wire: a chunk of size 0 would end the body, and "
        // you" would be left outside it.
        r.Write("");
        r.Write(" you");
    };
    struct Case {
        const char* name;
        unsigned version;
        bool keepAlive;
        bool head;
        std::function<void(THttpResponse&)> answer;
        const char* wire;
        bool keptAlive;
    };
    const Case cases[] = {
        {"fixed length", 11, true, false, text,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nDate: D\r\n\r\nhello", true},
        {"client asked to close", 11, false, false, text,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\nDate: "
         "D\r\n\r\nhello",
         false},
        {"1.0 kept alive says so", 10, true, false, text,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: "
         "keep-alive\r\nDate: "
         "D\r\n\r\nhello",
         true},
        {"chunked", 11, true, false, streamed,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nDate: D\r\n\r\n5\r\nhello\r\n4\r\n "
         "you\r\n0\r\n\r\n",
         true},
        {"1.0 without length ends with the connection", 10, true, false, streamed,
         "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: D\r\n\r\nhello you", false},
        {"head keeps the length, sends no body", 11, true, true, text,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nDate: D\r\n\r\n", true},
        {"204 has neither length nor body", 11, true, false,
         [](THttpResponse& r) {
             r.SetStatusCode(204);
             // The length set here must not show up in the head.
             r.SetContentLength(7);
         },
         "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n", true},
        {"304 keeps the length of the body it stands for", 11, true, false,
         [](THttpResponse& r) {
             r.SetStatusCode(304);
             // No body is written although the head says 7, and the connection still continues:
             // this isn't counted as a body that came out short.
             r.SetContentLength(7);
         },
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\nDate: D\r\n\r\n", true},
        {"the step's own framing headers are replaced", 11, true, false,
         [](THttpResponse& r) {
             // These three values are dropped: the writer states the framing and the date itself,
             // and "upgrade" doesn't stop the connection from being kept.
             r.Headers().Add("Connection", "upgrade");
             r.Headers().Add("Transfer-Encoding", "gzip");
             r.Headers().Add("Date", "yesterday");
             r.SetContent("x", "text/plain");
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\nDate: D\r\n\r\nx", true},
        {"a step asking to close", 11, true, false,
         [](THttpResponse& r) {
             // Unlike "upgrade" above, "close" is honoured, even though the client would keep the
             // connection.
             r.Headers().Set("Connection", "close");
             r.SetContent("x", "text/plain");
         },
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\nConnection: close\r\nDate: "
         "D\r\n\r\nx",
         false},
        {"no header can start another", 11, true, false,
         [](THttpResponse& r) {
             r.SetStatusCode(200);
             // CR and LF each become a space, so "Fine\r\nX-Evil: 1" stays on the status line as
             // "Fine  X-Evil: 1", with two spaces. Header values are treated the same way.
             r.SetStatusReason("Fine\r\nX-Evil: 1");
             r.Headers().Set("X-Note", "a\r\nSet-Cookie: b");
             r.SetContentLength(0);
         },
         "HTTP/1.1 200 Fine  X-Evil: 1\r\nX-Note: a  Set-Cookie: b\r\nContent-Length: 0\r\nDate: D\r\n\r\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TResult result = Write(c.version, c.keepAlive, c.head, c.answer);
        EXPECT_EQ(result.Wire, c.wire);
        EXPECT_EQ(result.KeepAlive, c.keptAlive);
        EXPECT_TRUE(result.Finished);
    }
}

TEST(HttpResponseWriter, BodiesThatBreakTheirLengthEndTheConnection) {
    TResult longer = Write(11, true, false, [](THttpResponse& r) {
        // Six bytes are written against a length of 3, and only "abc" goes out: bytes past the
        // length would be read as the start of the next answer.
        r.SetContentLength(3);
        r.Flush();
        r.Write("abcdef");
    });
    EXPECT_TRUE(longer.Wire.ends_with("\r\n\r\nabc"));
    EXPECT_FALSE(longer.KeepAlive);
    TResult shorter = Write(11, true, false, [](THttpResponse& r) {
        // The client is still owed 7 of the 10 bytes. On a connection kept open it would take them
        // from the next answer, so closing is the only way to end this one.
        r.SetContentLength(10);
        r.Flush();
        r.Write("abc");
    });
    EXPECT_TRUE(shorter.Wire.ends_with("\r\n\r\nabc"));
    EXPECT_FALSE(shorter.KeepAlive);
    // A server that stops closes the connection after the answer it is making.
    TResult stopping = Write(
        11, true, false, [](THttpResponse& r) { r.SetContent("x", "text/plain"); }, true);
    // The client asked to keep the connection, but the stop flag overrides that, and the head says
    // so.
    EXPECT_NE(stopping.Wire.find("Connection: close\r\n"), std::string::npos);
    EXPECT_FALSE(stopping.KeepAlive);
}

TEST(HttpResponseWriter, FileRangesFollowTheHeadAndSmallAnswersGoInOnePiece) {
    // A writable array, because mkstemp puts the real name in place of the X characters; the cases
    // below open the file again by that name.
    char path[] = "/tmp/httpwriter-test-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string content = "0123456789";
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    struct Case {
        const char* name;
        unsigned version;
        bool head;
        const char* body;
        int files;
    };
    const Case cases[] = {
        {"fixed", 11, false, "23456", 1},
        {"head", 11, true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TWireBuffer buffer;
        std::atomic<bool> stop{false};
        THttpResponseWriter writer(buffer, c.version, true, stop);
        THttpResponse response(writer, c.head);
        response.SetStatusCode(200);
        // Five bytes from offset 2 of "0123456789" are "23456". A HEAD request gets the same
        // Content-Length, but the file range is never passed to the sink.
        response.SetFileBody(::open(path, O_RDONLY), 2, 5);
        response.Complete();
        EXPECT_EQ(WithoutDate(buffer.Wire),
                  std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\n") + c.body);
        EXPECT_EQ(buffer.Files, c.files);
        // The sink counts file ranges apart from writes, so the single write is the head alone.
        EXPECT_EQ(buffer.Writes, 1) << "the head goes out in one piece";
    }
    {
        // A file within a chunked body is one chunk of its own.
        TWireBuffer buffer;
        std::atomic<bool> stop{false};
        THttpResponseWriter writer(buffer, 11, true, stop);
        THttpResponse response(writer);
        response.SetStatusCode(200);
        // Sent with no length set, the head announces chunks; the four file bytes then need a size
        // line before them and a line end after.
        response.Flush();
        int file = ::open(path, O_RDONLY | O_CLOEXEC);
        writer.SendFile(file, 0, 4, nullptr);
        ::close(file);
        response.Complete();
        EXPECT_TRUE(buffer.Wire.ends_with("\r\n\r\n4\r\n0123\r\n0\r\n\r\n")) << buffer.Wire;
    }
    {
        // A large body goes out in pieces as it is written, never whole from memory.
        TWireBuffer buffer;
        std::atomic<bool> stop{false};
        THttpResponseWriter writer(buffer, 11, true, stop);
        THttpResponse response(writer);
        // 1024 writes of 1024 bytes match this length exactly, which is why the connection may
        // continue at the end.
        response.SetContentLength(1024 * 1024);
        response.Flush();
        for (int i = 0; i < 1024; ++i)
            response.Write(std::string(1024, 'x'));
        response.Complete();
        // At least 16 writes for 1 MiB means pieces of about 64 KiB or less on average.
        EXPECT_GE(buffer.Writes, 16);
        EXPECT_TRUE(writer.ConnectionContinues());
    }
    ::unlink(path);
}

TEST(HttpResponseWriter, SimpleAnswers) {
    // The second argument says whether the connection is kept; when it is false, a Connection:
    // close line is added.
    EXPECT_EQ(WithoutDate(SimpleAnswer(404, true)),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nDate: D\r\n\r\n");
    EXPECT_EQ(WithoutDate(SimpleAnswer(408, false)),
              "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\nDate: D\r\n\r\n");
    EXPECT_EQ(WithoutDate(SimpleAnswer(503, false, "application/json", "{}")),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Connection: close\r\nDate: D\r\n\r\n{}");
    // With the last argument true the body "{}" is left out and the answer ends with its head.
    EXPECT_TRUE(
        WithoutDate(SimpleAnswer(503, false, "application/json", "{}", true)).ends_with("Date: D\r\n\r\n"));
    // Looks at the unmasked text, since the other comparisons would accept any Date value.
    EXPECT_TRUE(std::regex_search(
        SimpleAnswer(400, false),
        std::regex("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n\r\n$")));
}

TEST(HttpResponseWriter, AKeptBufferCarriesNothingFromOneAnswerToTheNext) {
    // A chunked answer larger than the room a kept buffer keeps, then a small one, then one that
    // fails mid-way: each goes out as through a writer's own buffer, and the buffer is left empty.
    const std::function<void(THttpResponse&)> answers[] = {
        [](THttpResponse& r) {
            // With no length set this answer is chunked, and its 20 writes of 1000 bytes exceed
            // the 8 KiB limit checked below.
            r.Flush();
            for (int i = 0; i < 20; ++i)
                r.Write(std::string(1000, static_cast<char>('a' + i)));
        },
        [](THttpResponse& r) { r.SetContent("small", "text/plain"); },
        [](THttpResponse& r) {
            // Only 3 of the 10 bytes follow, so the answer ends short; what it leaves behind must
            // not stay in the buffer.
            r.SetContentLength(10);
            r.Write("cut");
        },
    };
    // Lives across all rounds, so that each answer meets the buffer as the one before left it.
    std::string kept;
    for (size_t i = 0; i < std::size(answers); ++i) {
        SCOPED_TRACE(i);
        TWireBuffer own, shared;
        std::atomic<bool> stop{false};
        {
            THttpResponseWriter writer(own, 11, true, stop);
            THttpResponse response(writer);
            answers[i](response);
            response.Complete();
        }
        {
            // The inner block destroys this writer before the buffer is checked, so the checks see
            // what a following writer would be given.
            THttpResponseWriter writer(shared, 11, true, stop, &kept);
            THttpResponse response(writer);
            answers[i](response);
            response.Complete();
        }
        EXPECT_EQ(WithoutDate(shared.Wire), WithoutDate(own.Wire));
        EXPECT_TRUE(kept.empty());
        // Being empty is not enough: a string keeps its memory when cleared, so the capacity is
        // checked too, lest one large answer hold its memory for as long as the buffer lives.
        EXPECT_LE(kept.capacity(), 8u * 1024);
    }
}
