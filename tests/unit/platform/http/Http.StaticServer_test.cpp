/*
 * Runs a real TStaticServer on a local port over a temporary folder and checks its answers over
 * HTTP: redirects, index files, validators, ranges, compression, confinement to the root, file
 * locks, caching and streaming. The fixture sets up folder, server and dispatcher, and collects
 * log lines through a callback shared with the tests under a lock. A test changes files on disk,
 * sends requests, and compares status, headers, body and log. Kept files follow changes with a
 * short delay, so those tests poll with a time limit. The last tests check the path and cache
 * policy helpers without a server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/http/Http.AccessLogMiddleware.h"
#include "platform/http/Http.CompressMiddleware.h"
#include "platform/http/Http.Date.h"
#include "platform/http/Http.Dispatcher.h"
#include "platform/http/Http.FileCache.h"
#include "platform/http/Http.StaticServer.h"
#include "platform/http/Http.WebFolder.h"
#include "support/HttpClient.h"
#include "support/Inflate.h"

namespace fs = std::filesystem;

namespace {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// The prefix the server is registered under. Fetch adds it to its targets, while direct
// THttpClient calls have to spell it out.
const std::string BASE = "/korvl/brenmoor/app";

// Numbered lines make the text differ from place to place, so a body taken from a wrong offset is
// noticed, and they still compress well. The last line is cut to fit, so a shorter pattern is the
// start of a longer one: Pattern(3001) is Pattern(3000) and one more byte.
std::string Pattern(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + " of the file\n";
    text.resize(size);
    return text;
}

// The process's open sockets and files under folder, each as "fd -> target": what a request could
// leak. (The listener's own event descriptors come and go with its threads and are left out.)
std::vector<std::string> OpenFds(const std::string& folder) {
    std::vector<std::string> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between the listing and this read. The error is swallowed, the
        // target is then empty and matches neither test below.
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec).string();
        // A removed file still counts: its link reads as the old path with a note behind it, and
        // only the start is compared.
        if (target.rfind("socket:", 0) == 0 || target.rfind(folder, 0) == 0)
            fds.push_back(entry.path().filename().string() + " -> " + target);
    }
    return fds;
}

::testing::AssertionResult FdCountSettles(const std::string& folder, size_t baseline) {
    // The server may close its side a moment after the client has the last byte, so the count is
    // polled for up to five seconds. Falling to the baseline or below it is success.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (OpenFds(folder).size() > baseline) {
        if (std::chrono::steady_clock::now() > deadline) {
            auto failure = ::testing::AssertionFailure() << "descriptors still open:";
            for (const auto& fd : OpenFds(folder))
                failure << "\n  " << fd;
            return failure;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

// A file server on a free port under BASE, with the static chain: compression, access log, files.
// Its root is www/ in a fresh temporary folder; secret.txt lies beside the root and must never be
// served.
class StaticServerTest : public ::testing::Test {
protected:
    // The order matters: root, derived settings and middleware are in place before Register, and
    // the port is known only after Start.
    void SetUp() override {
        char folder[] = "/tmp/bds-static-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        Temp = folder;
        Root = Temp + "/www";
        fs::create_directory(Root);
        WriteFile(Temp + "/secret.txt", "SENTINEL beside the root");
        // Port 0 lets the system choose a free one, so test runs side by side do not collide.
        Server.SetBaseUrl("http://127.0.0.1:0" + BASE);
        Dispatcher.SetListenAddress("127.0.0.1");
        Server.SetRootDir(Root);
        // Called after the defaults and before Register, so a derived fixture can change what was
        // set up to here.
        Configure(Server);
        Server.Middleware() = {
            std::make_shared<TCompressMiddleware>(),
            std::make_shared<TAccessLogMiddleware>([this](TAccessLogLine kind, const std::string& line) {
                // The callback may run on a server thread while the test takes the lines, so both
                // go through LinesLock.
                std::lock_guard lock(LinesLock);
                Lines.emplace_back(kind, line);
            })};
        Server.Register();
        Dispatcher.Start();
        Port = Dispatcher.Port();
    }
    // The dispatcher stops before the folder goes, so that no request is still working on files
    // that are being deleted.
    void TearDown() override {
        Dispatcher.Stop();
        fs::remove_all(Temp);
    }
    // Settings a derived fixture gives the server before it registers.
    virtual void Configure(TStaticServer&) {}
    void ExpectSymbolicLinksConfined();
    void ExpectVanishingFilesMissing();

    // Creates missing parent folders, the root included, and truncates an existing file in place
    // instead of replacing it. The stream is a temporary that closes at the end of the statement,
    // so the content is written out before the next request.
    static void WriteFile(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    void Put(const std::string& relative, const std::string& content) {
        WriteFile(Root + "/" + relative, content);
    }

    // The target is joined to BASE as it is, with no slash added: "" asks for BASE itself and "/"
    // for the folder behind it.
    THttpClientResponse Fetch(const std::string& method, const std::string& target,
                              const THeaderList& headers = {}) {
        return THttpClient::Fetch(Port, method, BASE + target, headers);
    }
    THttpClientResponse Get(const std::string& target, const THeaderList& headers = {}) {
        return Fetch("GET", target, headers);
    }
    std::string Authority() const { return "127.0.0.1:" + std::to_string(Port); }

    // Hands over the lines gathered so far and leaves the list empty. Tests also call it for that
    // effect alone, to forget the lines of their preparations.
    std::vector<std::pair<TAccessLogLine, std::string>> TakeLines() {
        std::lock_guard lock(LinesLock);
        return std::exchange(Lines, {});
    }

    std::string Temp, Root;
    THttpDispatcher Dispatcher;
    // Built from the dispatcher, so it has to be declared after it; members are destroyed in
    // reverse order, which lets the server go first.
    TStaticServer Server{Dispatcher};
    uint16_t Port = 0;
    // Guards Lines.
    std::mutex LinesLock;
    std::vector<std::pair<TAccessLogLine, std::string>> Lines;
};

// An empty answer: no body and no media type.
void ExpectBare(const THttpClientResponse& r, int status, const std::string& what) {
    EXPECT_EQ(r.StatusCode, status) << what;
    EXPECT_EQ(r.Body, "") << what;
    EXPECT_FALSE(r.Headers.Has("Content-Type")) << what;
}

TEST_F(StaticServerTest, FolderUrlsRedirectToTheirSlashFormKeepingTheQuery) {
    fs::create_directories(Root + "/sub/deeper");
    // The slash goes in front of the query or fragment, and everything else comes back as it was
    // sent: letter case, doubled slashes, percent-encoding, and even an empty query, as
    // "/sub/deeper?" becomes "/sub/deeper/?".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {BASE, BASE + "/"},
        {BASE + "?v=1&x=a%20b", BASE + "/?v=1&x=a%20b"},
        {BASE + "/sub", BASE + "/sub/"},
        {BASE + "/sub?q=1", BASE + "/sub/?q=1"},
        {BASE + "/sub/deeper?", BASE + "/sub/deeper/?"},
        {BASE + "/sub?q=1#top", BASE + "/sub/?q=1#top"},
        {BASE + "//sub", BASE + "//sub/"},
        {"/KORVL/Brenmoor/APP/sub", "/KORVL/Brenmoor/APP/sub/"},
        {BASE + "/s%75b", BASE + "/s%75b/"},
    };
    for (const auto& [target, location] : cases) {
        auto r = THttpClient::Fetch(Port, "GET", target);
        ExpectBare(r, 301, target);
        EXPECT_EQ(r.Header("Location"), location) << target;
    }
    // The path alone, which the client resolves against the address it used: a Host the client sent
    // (well-formed, but naming another site) never makes it into the answer.
    for (const std::string host : {"evil.com", "example.org:8080", "[::1]:80"}) {
        auto r = THttpClient::Fetch(Port, "GET", BASE + "/sub?q=1", {{"Host", host}});
        ExpectBare(r, 301, host);
        EXPECT_EQ(r.Header("Location"), BASE + "/sub/?q=1") << host;
    }
    // A request line may carry a whole URL. Its scheme and host are dropped from the Location just
    // as a Host header is.
    auto absolute =
        THttpClient::Fetch(Port, "GET", "http://evil.com" + BASE + "/sub", {{"Host", "evil.com"}});
    EXPECT_EQ(absolute.Header("Location"), BASE + "/sub/");
    THttpClient client(Port);
    // Written by hand because the request must go out without a Host header, which HTTP/1.0
    // permits.
    client.Send("GET " + BASE + "/sub?q=1 HTTP/1.0\r\n\r\n");
    auto r = client.ReadResponse();
    ExpectBare(r, 301, "HTTP/1.0 without Host");
    EXPECT_EQ(r.Header("Location"), BASE + "/sub/?q=1");
}

TEST_F(StaticServerTest, FolderWithSlashServesIndexHtmlThenIndexHtmElse404) {
    Put("index.html", "<p>root html</p>");
    Put("index.htm", "<p>root htm</p>");
    Put("only-htm/index.htm", "<p>htm</p>");
    fs::create_directories(Root + "/empty");
    fs::create_directories(Root + "/dir-index/index.html"); // a folder is no index file
    Put("dir-index/index.htm", "<p>fallback</p>");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "<p>root html</p>"},
        {"/only-htm/", "<p>htm</p>"},
        {"/dir-index/", "<p>fallback</p>"},
        {"//only-htm//", "<p>htm</p>"},
    };
    for (const auto& [target, body] : cases) {
        auto r = Get(target);
        EXPECT_EQ(r.StatusCode, 200) << target;
        EXPECT_EQ(r.Body, body) << target;
        EXPECT_EQ(r.Header("Content-Type"), "text/html") << target;
    }
    // A folder without an index file is a plain 404; its contents are not listed.
    ExpectBare(Get("/empty/"), 404, "/empty/");
    // With the first choice gone the same URL falls back to index.htm, and once that is gone too
    // it is missing.
    fs::remove(Root + "/index.html");
    EXPECT_EQ(Get("/").Body, "<p>root htm</p>");
    fs::remove(Root + "/index.htm");
    ExpectBare(Get("/"), 404, "/ without index files");
}

TEST_F(StaticServerTest, OtherMethodsAre405WithAllowEvenForMissingPaths) {
    Put("a.txt", "text");
    // Method names are case-sensitive, so "get" is as foreign as POST. The targets mix a redirect,
    // a folder, a file, a missing file and a path that leaves the root: the method is judged
    // before the path, so they answer alike.
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get"})
        for (const std::string target : {"", "/", "/a.txt", "/missing.txt", "/%7C", "/../secret.txt"}) {
            auto r =
                Fetch(method, target, {{"Origin", "http://x"}, {"Access-Control-Request-Method", "GET"}});
            ExpectBare(r, 405, method + " " + target);
            // The request headers look like a browser's cross-origin preflight, yet OPTIONS gets
            // the same 405 and no permission header.
            EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << method << " " << target;
            EXPECT_FALSE(r.Headers.Has("Access-Control-Allow-Origin"));
        }
}

TEST_F(StaticServerTest, FileHeadersAndHeadWithoutBodyNeverCompressed) {
    const auto content = Pattern(2000);
    Put("js/app.js", content);
    const auto path = Root + "/js/app.js";
    // The modification time read here straight from the file is what Last-Modified has to show.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);

    THttpClient client(Port);
    // 2000 bytes of script would be compressed for a GET with this Accept-Encoding. HEAD instead
    // reports the plain file, with its real length and no coding.
    auto head = client.Request("HEAD", BASE + "/js/app.js", {{"Accept-Encoding", "gzip, deflate"}});
    EXPECT_EQ(head.StatusCode, 200);
    EXPECT_EQ(head.Header("Content-Type"), "application/javascript");
    EXPECT_EQ(head.Header("Content-Length"), "2000");
    EXPECT_EQ(head.Header("Last-Modified"), HttpDate(st.st_mtime));
    EXPECT_EQ(head.Header("Accept-Ranges"), "bytes");
    // A strong tag starts with the quote itself; a weak one would start with W/.
    EXPECT_EQ(head.Header("ETag").front(), '"');
    EXPECT_FALSE(head.Headers.Has("Content-Encoding"));
    EXPECT_FALSE(head.Headers.Has("Transfer-Encoding"));
    EXPECT_FALSE(head.Headers.Has("Cache-Control"));
    // The next answer on the same connection starts right after the head: no body bytes came. A
    // Range on HEAD counts for nothing.
    auto get = client.Request("GET", BASE + "/js/app.js");
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.Body, content);
    EXPECT_EQ(get.Header("Last-Modified"), head.Header("Last-Modified"));
    EXPECT_EQ(get.Header("ETag"), head.Header("ETag"));
    auto headRange = client.Request("HEAD", BASE + "/js/app.js", {{"Range", "bytes=0-9"}});
    EXPECT_EQ(headRange.StatusCode, 200);
    EXPECT_EQ(headRange.Header("Content-Length"), "2000");
}

TEST_F(StaticServerTest, ConditionalRequestsOnTheWire) {
    const auto content = Pattern(3000);
    Put("app.js", content);
    THttpClient client(Port);
    const auto first = client.Request("GET", BASE + "/app.js");
    ASSERT_EQ(first.StatusCode, 200);
    const auto tag = first.Header("ETag");
    const auto modified = first.Header("Last-Modified");
    struct Case {
        const char* what;
        THeaderList headers;
        int status;
    };
    // If-None-Match compares weakly, so the W/ form of the tag matches too. When it is present it
    // overrules If-Modified-Since: a foreign tag with the right date gives the full 200. The
    // If-Match and If-Unmodified-Since rows fail with 412 where a 304 would make no sense.
    const Case cases[] = {
        {"If-None-Match", {{"If-None-Match", tag}}, 304},
        {"If-None-Match weak", {{"If-None-Match", "W/" + tag}}, 304},
        {"If-Modified-Since", {{"If-Modified-Since", modified}}, 304},
        {"If-None-Match another", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
        {"If-Match another", {{"If-Match", "\"other\""}}, 412},
        {"If-Unmodified-Since earlier", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 412},
        {"If-Match", {{"If-Match", tag}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On one keep-alive connection: a bodiless answer leaves nothing behind for the next one.
        auto r = client.Request("GET", BASE + "/app.js", c.headers);
        EXPECT_EQ(r.StatusCode, c.status);
        EXPECT_EQ(r.Body, c.status == 200 ? content : "");
        EXPECT_EQ(r.Headers.Has("Content-Type"), c.status == 200);
        // The 304 repeats the tag but has no length, since a length there would speak of a body
        // that does not follow.
        if (c.status == 304) {
            EXPECT_EQ(r.Header("ETag"), tag);
            EXPECT_FALSE(r.Headers.Has("Content-Length"));
        }
        // The same conditions lead HEAD to the same status as GET.
        auto head = client.Request("HEAD", BASE + "/app.js", c.headers);
        EXPECT_EQ(head.StatusCode, c.status);
    }
    // A changed file has another tag, even within the same second.
    Put("app.js", Pattern(3001));
    EXPECT_EQ(client.Request("GET", BASE + "/app.js", {{"If-None-Match", tag}}).StatusCode, 200);
    Put("app.js", content);
    // The bytes are those of the first version again, yet the tag is new: it reflects the change
    // to the file, not just its content.
    EXPECT_NE(client.Request("GET", BASE + "/app.js").Header("ETag"), tag);

    // Compressed bytes carry the weak form of the tag, which still validates the file.
    const auto zipped = client.Request("GET", BASE + "/app.js", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
    const auto weak = zipped.Header("ETag");
    EXPECT_EQ(weak.substr(0, 3), "W/\"");
    auto revalidated =
        client.Request("GET", BASE + "/app.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", weak}});
    // The weak tag the client got with the compressed copy is enough to confirm that copy, and the
    // 304 carries no coding of its own.
    EXPECT_EQ(revalidated.StatusCode, 304);
    EXPECT_EQ(revalidated.Body, "");
    EXPECT_FALSE(revalidated.Headers.Has("Content-Encoding"));
    // If-Match asks for a strong comparison, in which a weak tag matches nothing, so this is 412
    // although the file has not changed.
    EXPECT_EQ(client.Request("GET", BASE + "/app.js", {{"If-Match", weak}}).StatusCode, 412);
}

TEST_F(StaticServerTest, RangeRequestsOnTheWire) {
    const auto small = Pattern(3000);
    const auto large = Pattern(3 * 1024 * 1024); // sent from the file
    Put("small.txt", small);
    Put("large.bin", large);
    // Changed an hour ago: its Last-Modified is a strong validator, which If-Range may name.
    fs::last_write_time(Root + "/small.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto first = Get("/small.txt");
    const auto tag = first.Header("ETag"), modified = first.Header("Last-Modified");
    struct Case {
        const char* what;
        std::string target;
        THeaderList headers;
        int status;
        // The body must be content.substr(first, length). A 416 row has length 0, so its body is
        // empty and its Content-Length is "0".
        uint64_t first, length; // the part of the file in the body
        std::string contentRange;
    };
    // A range names its last byte inclusively, so for the 3145728 bytes of the large file the last
    // position is 3145727.
    const std::string last = std::to_string(large.size() - 1), size = std::to_string(large.size());
    // The suffix -100 of 3000 bytes starts at 2900. A range counts bytes of the plain file, so it
    // is not compressed even when gzip is accepted. An If-Range that does not match, or several
    // ranges in one header, gives the whole file with 200, and a start at the very size is past
    // the end: 416.
    const Case cases[] = {
        {"first bytes", "/small.txt", {{"Range", "bytes=0-9"}}, 206, 0, 10, "bytes 0-9/3000"},
        {"suffix", "/small.txt", {{"Range", "bytes=-100"}}, 206, 2900, 100, "bytes 2900-2999/3000"},
        {"open end", "/small.txt", {{"Range", "bytes=2990-"}}, 206, 2990, 10, "bytes 2990-2999/3000"},
        {"compressible, asked compressed",
         "/small.txt",
         {{"Range", "bytes=0-1499"}, {"Accept-Encoding", "gzip"}},
         206,
         0,
         1500,
         "bytes 0-1499/3000"},
        {"If-Range tag",
         "/small.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", tag}},
         206,
         1,
         2,
         "bytes 1-2/3000"},
        {"If-Range another tag",
         "/small.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", "\"x\""}},
         200,
         0,
         3000,
         ""},
        {"If-Range date",
         "/small.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", modified}},
         206,
         1,
         2,
         "bytes 1-2/3000"},
        {"If-Range another date",
         "/small.txt",
         {{"Range", "bytes=1-2"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}},
         200,
         0,
         3000,
         ""},
        {"several ranges", "/small.txt", {{"Range", "bytes=0-1,5-6"}}, 200, 0, 3000, ""},
        {"unsatisfiable", "/small.txt", {{"Range", "bytes=3000-"}}, 416, 0, 0, "bytes */3000"},
        {"large middle",
         "/large.bin",
         {{"Range", "bytes=1000000-2999999"}},
         206,
         1000000,
         2000000,
         "bytes 1000000-2999999/" + size},
        {"large tail",
         "/large.bin",
         {{"Range", "bytes=100-"}},
         206,
         100,
         large.size() - 100,
         "bytes 100-" + last + "/" + size},
        {"large unsatisfiable",
         "/large.bin",
         {{"Range", "bytes=" + size + "-"}},
         416,
         0,
         0,
         "bytes */" + size},
    };
    THttpClient client(Port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = client.Request("GET", BASE + c.target, c.headers);
        const auto& content = c.target == "/small.txt" ? small : large;
        EXPECT_EQ(r.StatusCode, c.status);
        EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
        EXPECT_FALSE(r.Headers.Has("Content-Encoding"));
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.length));
        // Compared as a bool so that a mismatch prints the size and not megabytes of text.
        EXPECT_TRUE(r.Body == content.substr(c.first, c.length)) << r.Body.size() << " bytes";
        // An absent header reads as "", which is what a 416 has to show here.
        EXPECT_EQ(r.Header("Accept-Ranges"), c.status == 416 ? "" : "bytes");
    }
}

// Operators may give the web app's files a cache policy; index files never get "immutable".
class StaticServerCachePolicyTest : public StaticServerTest {
protected:
    void Configure(TStaticServer& server) override {
        server.SetCacheControl("public, max-age=31536000, immutable");
    }
};

TEST_F(StaticServerCachePolicyTest, FilesGetThePolicyAndIndexFilesNeverImmutable) {
    Put("index.html", "index");
    Put("app.js", "js");
    Put("sub/index.htm", "sub index");
    // For index files just the word immutable is dropped and the max-age stays, so a browser's
    // reload can still fetch a new index.
    const std::string policy = "public, max-age=31536000, immutable", index = "public, max-age=31536000";
    const std::vector<std::pair<std::string, std::string>> cases = {{"/app.js", policy},
                                                                    {"/", index},
                                                                    {"/index.html", index},
                                                                    {"/sub/", index},
                                                                    {"/sub/index.htm", index}};
    for (const auto& [target, expected] : cases) {
        auto r = Get(target);
        EXPECT_EQ(r.StatusCode, 200) << target;
        EXPECT_EQ(r.Header("Cache-Control"), expected) << target;
        // Asked again with the tag it was given, the client must receive the same policy, or its
        // stored copy would change its rules on revalidation.
        EXPECT_EQ(Get(target, {{"If-None-Match", r.Header("ETag")}}).Header("Cache-Control"), expected)
            << target;
    }
    // The policy belongs to files that exist; a cached 404 would outlive the file's arrival.
    EXPECT_FALSE(Get("/missing.js").Headers.Has("Cache-Control"));
}

TEST_F(StaticServerTest, CompressionBySizeAndType) {
    struct Case {
        std::string name;
        size_t size;
        std::string acceptEncoding;
        std::string coding; // "" for the body as it is, with its length
    };
    // Compression starts at 1024 bytes, so 1023 stays plain. Gzip wins over deflate when both are
    // equally welcome, and br is passed over as a coding the server does not make. Already packed
    // types such as png and woff2 stay as they are at any size listed, and so does mjs.
    const std::vector<Case> cases = {
        {"t1023.txt", 1023, "gzip", ""},           {"t1024.txt", 1024, "gzip", "gzip"},
        {"app.js", 2000, "gzip", "gzip"},          {"app.js", 2000, "", ""},
        {"app.js", 2000, "identity", ""},          {"app.js", 2000, "deflate", "deflate"},
        {"app.js", 2000, "deflate, gzip", "gzip"}, {"data.json", 4000, "br;q=1, deflate;q=0.5", "deflate"},
        {"icon.svg", 3000, "gzip", "gzip"},        {"small.css", 500, "gzip", ""},
        {"big.png", 2 * 1024 * 1024, "gzip", ""},  {"font.woff2", 4000, "gzip", ""},
        {"module.mjs", 4000, "gzip", ""},
    };
    for (const auto& c : cases) {
        const auto content = Pattern(c.size);
        Put(c.name, content);
        THeaderList headers;
        // An empty entry means that no Accept-Encoding header is sent at all.
        if (!c.acceptEncoding.empty()) headers.emplace_back("Accept-Encoding", c.acceptEncoding);
        auto r = Get("/" + c.name, headers);
        const auto what = c.name + " / " + c.acceptEncoding;
        ASSERT_EQ(r.StatusCode, 200) << what;
        EXPECT_EQ(r.Header("Content-Encoding"), c.coding) << what;
        if (c.coding.empty()) {
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.size)) << what;
            EXPECT_EQ(r.Body, content) << what;
        } else {
            // The compressed size is not known when the headers go out, so the body comes in
            // chunks and not with a length.
            EXPECT_FALSE(r.Headers.Has("Content-Length")) << what;
            EXPECT_TRUE(r.Chunked) << what;
            EXPECT_NE(r.Header("Vary").find("Accept-Encoding"), std::string::npos) << what;
            // 0x1f is the first byte of a gzip stream. In HTTP deflate means the zlib wrapper,
            // whose usual first byte is 0x78, and not a bare deflate stream.
            EXPECT_EQ(static_cast<unsigned char>(r.Body[0]), c.coding == "gzip" ? 0x1f : 0x78) << what;
            EXPECT_EQ(Inflate(r.Body, c.coding == "gzip" ? INFLATE_GZIP : INFLATE_ZLIB), content) << what;
        }
    }
}

TEST_F(StaticServerTest, PercentEncodedNamesAndMediaTypes) {
    Put("my page.html", "blank");
    Put("été/ü.txt", "utf8");
    Put("a+b.css", "plus");
    Put("100%.txt", "percent");
    Put("data.unknownext", "u");
    Put("README", "r");
    Put("UPPER.JS", "js");
    Put("empty.txt", "");
    // A plus in a path is a plus and not a blank. A missing or unknown extension gives
    // application/octet-stream, and the extension is matched without regard to case, as UPPER.JS
    // shows.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/my%20page.html", "blank", "text/html"},
        {"/%C3%A9t%C3%A9/%C3%BC.txt", "utf8", "text/plain"},
        {"/a+b.css", "plus", "text/css"},
        {"/a%2Bb.css", "plus", "text/css"},
        {"/100%25.txt", "percent", "text/plain"},
        {"/data.unknownext", "u", "application/octet-stream"},
        {"/README", "r", "application/octet-stream"},
        {"/UPPER.JS", "js", "application/javascript"},
        {"/empty.txt", "", "text/plain"},
        {"/my%20page.html?query=ignored#and-fragment", "blank", "text/html"},
    };
    for (const auto& [target, body, type] : cases) {
        auto r = Get(target);
        EXPECT_EQ(r.StatusCode, 200) << target;
        EXPECT_EQ(r.Body, body) << target;
        EXPECT_EQ(r.Header("Content-Type"), type) << target;
    }
    // Decoding happens once: %2520 becomes the literal text %20, and no file has that in its name.
    ExpectBare(Get("/my%2520page.html"), 404, "double-encoded blank");
    ExpectBare(Get("/upper.js"), 404, "names keep their case");
}

TEST_F(StaticServerTest, NothingOutsideTheRootIsEverServed) {
    Put("index.html", "inside");
    Put("sub/inner.txt", "inner");
    // 300 characters of going up, far more levels than the temporary folder is deep, so it would
    // end at the top of the file system.
    std::string hundredUp;
    for (int i = 0; i < 100; ++i)
        hundredUp += "../";
    // Requests that would leave the root are answered as missing files.
    const std::vector<std::string> notFound = {
        "/../secret.txt",
        "/sub/../../secret.txt",
        "/" + hundredUp + "secret.txt",
        "/" + hundredUp + "tmp",
        "/%2e%2e/secret.txt",
        "/%2E%2E/secret.txt",
        "/.%2e/secret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e%2fsecret.txt",
        "/sub%2f..%2f..%2fsecret.txt",
        "/..%5csecret.txt",
        "/%5c..%5csecret.txt",
        "/sub%5cinner.txt",
        "/%c0%ae%c0%ae/secret.txt",
        "/%c0%ae%c0%ae%c0%afsecret.txt",
        "/%e0%80%ae%e0%80%ae/secret.txt",
        "/%2ftmp",
        "/%2f" + Temp.substr(1) + "%2fsecret.txt",
        "/C:%5csecret.txt",
        "/sub:inner.txt",
        "/./index.html",
        "/%2e/index.html",
        "/.",
        "/..",
        // Control characters, which no served name holds; a NUL would cut the name short.
        "/%00",
        "/secret.txt%00.html",
        "/..%00/secret.txt",
        "/index.html%00",
        "/a%0Ab",
        "/index.html%7F",
    };
    // Forgets earlier lines, so the loop below judges just these requests.
    TakeLines();
    // Segments are judged after decoding, so ..%2fsecret.txt is one segment holding a slash and is
    // refused. Backslashes and colons are refused as well, %c0%ae is an overlong form of the dot,
    // and /./index.html is a 404 even though it would stay inside.
    for (const auto& target : notFound)
        ExpectBare(Get(target), 404, target);
    // Such requests are an ordinary outcome: they leave an access line and no exception line.
    for (const auto& [kind, line] : TakeLines())
        EXPECT_EQ(kind, TAccessLogLine::Access) << line;
    EXPECT_EQ(Get("/sub/inner.txt").Body, "inner");
}

// The same server with the look-up that kernels without openat2 get.
class StaticServerCheckedLookupTest : public StaticServerTest {
protected:
    void Configure(TStaticServer& server) override { server.SetKernelConfinement(false); }
};

TEST_F(StaticServerTest, SymbolicLinksServeOnlyWhatLiesInsideTheRoot) {
    ExpectSymbolicLinksConfined();
}

// Same expectations with the kernel's confinement switched off, so the two look-ups have to agree
// on each link.
TEST_F(StaticServerCheckedLookupTest, SymbolicLinksServeOnlyWhatLiesInsideTheRoot) {
    ExpectSymbolicLinksConfined();
}

TEST(WebFolder, ThisKernelConfinesTheLookUp) {
    // Otherwise the server tests above exercise the checked look-up twice and openat2 never.
    char folder[] = "/tmp/bds-webfolder-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    TWebFolder web(folder);
    // The empty relative path stands for the web folder itself.
    const auto entry = web.Open("");
    EXPECT_EQ(entry.Status, TWebFolder::TStatus::Found);
    // An entry that was found comes with an open descriptor, which the caller has to close.
    if (entry.Fd >= 0) ::close(entry.Fd);
    EXPECT_TRUE(web.KernelConfinement()) << "openat2 refused by this kernel";
    web.SetKernelConfinement(false);
    EXPECT_FALSE(web.KernelConfinement());
    fs::remove_all(folder);
}

// A file and a folder that come and go while they are asked for: each answer is the whole file or
// 404, and nothing is logged as an error.
void StaticServerTest::ExpectVanishingFilesMissing() {
    const std::string content = Pattern(5000), index = "index of the folder";
    std::atomic<bool> stop{false};
    // Files are written beside the root and renamed into it. A rename within one file system is
    // atomic, so no half-written file shows up under the root, and a short body would be the
    // server's doing.
    std::thread churn([&] {
        while (!stop) {
            WriteFile(Temp + "/staged.txt", content);
            fs::rename(Temp + "/staged.txt", Root + "/flicker.txt");
            WriteFile(Temp + "/staged/index.html", index);
            fs::rename(Temp + "/staged", Root + "/folder");
            fs::remove(Root + "/flicker.txt");
            // The folder must be gone before the next round, as a rename onto a folder that still
            // has files in it fails.
            fs::remove_all(Root + "/folder");
        }
    });
    TakeLines();
    THttpClient client(Port);
    // Even rounds ask for the file and odd ones for the folder, while each third one is a HEAD, so
    // over six rounds both targets are asked for with both methods.
    for (int i = 0; i < 600; ++i) {
        const bool file = i % 2 == 0;
        auto r = client.Request(i % 3 == 0 ? "HEAD" : "GET", BASE + (file ? "/flicker.txt" : "/folder/"));
        if (r.StatusCode == 404) continue;
        // The first wrong answer ends the loop (the churn must still be stopped).
        EXPECT_EQ(r.StatusCode, 200) << i;
        // HEAD has no body to compare. For GET the whole content must have arrived, not a part of
        // it.
        EXPECT_TRUE(i % 3 == 0 || r.Body == (file ? content : index))
            << i << ": " << r.Body.size() << " bytes";
        if (::testing::Test::HasFailure()) break;
    }
    stop = true;
    // The thread has to be joined on every way out, because destroying a std::thread that is still
    // joinable ends the process. That is why the loop breaks and does not return.
    churn.join();
    for (const auto& [kind, line] : TakeLines())
        EXPECT_EQ(kind, TAccessLogLine::Access) << line;
}

TEST_F(StaticServerTest, FilesThatVanishAreMissingNotFailures) {
    ExpectVanishingFilesMissing();
}

TEST_F(StaticServerCheckedLookupTest, FilesThatVanishAreMissingNotFailures) {
    ExpectVanishingFilesMissing();
}

void StaticServerTest::ExpectSymbolicLinksConfined() {
    Put("sub/inner.txt", "inner");
    Put("sub/index.html", "sub index");
    fs::create_directories(Temp + "/outside");
    WriteFile(Temp + "/outside/index.html", "outside index");
    // Links that stay inside, relative and absolute, keep working.
    fs::create_symlink("sub/inner.txt", Root + "/relative.txt");
    // An absolute link is fine as long as its target lies under the root.
    fs::create_symlink(Root + "/sub", Root + "/alias");
    // Links that lead out: to a file, to a folder, through a link inside, and a link's link.
    fs::create_symlink(Temp + "/secret.txt", Root + "/secret.txt");
    // Link texts are resolved from the folder holding the link: ../outside from the root and
    // ../../outside from sub both reach the outside folder beside the root.
    fs::create_symlink("../outside", Root + "/up");
    fs::create_symlink("../../outside", Root + "/sub/deep-up");
    fs::create_symlink("up", Root + "/up-again");
    // /proc/self/root leads to the top of the file system, so this is a roundabout way to the
    // secret file.
    fs::create_symlink("/proc/self/root" + Temp + "/secret.txt", Root + "/magic.txt");
    // A link to itself cannot be resolved and must read as missing, not as a failure.
    fs::create_symlink("loop", Root + "/loop");
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // /up is a 404 and not a 301, so a redirect does not tell that a folder exists out there.
    // /alias leads inside and redirects like a real folder. A slash behind a file still serves the
    // file, but a name below a file is missing.
    const Case cases[] = {
        {"/relative.txt", 200, "inner"},
        {"/alias/inner.txt", 200, "inner"},
        {"/alias/", 200, "sub index"},
        {"/alias", 301, ""},
        {"/secret.txt", 404, ""},
        {"/up/index.html", 404, ""},
        {"/up/", 404, ""},
        {"/up", 404, ""},
        {"/alias/deep-up/index.html", 404, ""},
        {"/sub/deep-up/", 404, ""},
        {"/up-again/index.html", 404, ""},
        {"/magic.txt", 404, ""},
        {"/loop", 404, ""},
        {"/relative.txt/", 200, "inner"},
        {"/alias/inner.txt/x", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = Get(c.target);
        EXPECT_EQ(r.StatusCode, c.status);
        EXPECT_EQ(r.Body, c.body);
    }
    // The root folder itself may be a link: what it leads to is the folder that confines.
    fs::rename(Root, Temp + "/release");
    fs::create_symlink(Temp + "/release", Root);
    // alias holds the old absolute path of the root, which now passes through the new link and
    // still ends inside.
    EXPECT_EQ(Get("/alias/inner.txt").Body, "inner");
    EXPECT_EQ(Get("/relative.txt").Body, "inner");
    ExpectBare(Get("/up/index.html"), 404, "a link out of the linked root");
}

TEST_F(StaticServerTest, NamesTheFileSystemAllowsAreServed) {
    // Characters that some other systems forbid in names, or that mean something in a URL.
    // Percent-encoded they are plain parts of the name: %3F is a question mark and starts no
    // query.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"what?.txt", "/what%3F.txt"},   {"a*b.txt", "/a%2Ab.txt"}, {"say \"hi\".txt", "/say%20%22hi%22.txt"},
        {"<tag>.txt", "/%3Ctag%3E.txt"}, {"a|b.txt", "/a%7Cb.txt"}, {"dir?/x*.txt", "/dir%3F/x%2A.txt"},
    };
    TakeLines();
    for (const auto& [name, target] : cases) {
        Put(name, "content of " + name);
        auto r = Get(target);
        EXPECT_EQ(r.StatusCode, 200) << target;
        EXPECT_EQ(r.Body, "content of " + name) << target;
        // A missing file with such a name is an ordinary 404.
        ExpectBare(Get(target + "x"), 404, target + "x");
    }
    for (const auto& [kind, line] : TakeLines())
        EXPECT_EQ(kind, TAccessLogLine::Access) << line;
}

TEST_F(StaticServerTest, ServingFailuresAnswerJsonWithAFreshIncidentCode) {
    // The answer shows the client just a code of 22 characters. The same code stands in the
    // exception line, which lets someone find the cause of a reported failure.
    const std::regex body(
        R"re(^\{"error":\{"code":"ServerError","message":"Internal server error: ([A-Za-z0-9_-]{22})"\}\}$)re");
    // A file that a writer holds locked is not sent.
    Put("busy.txt", "being written");
    // Fetched before the lock is taken, since the file cannot be sent while it is held.
    const auto tag = Get("/busy.txt").Header("ETag");
    TakeLines();
    const int writer = ::open((Root + "/busy.txt").c_str(), O_WRONLY);
    // flock locks belong to an open file description and not to a process, so this lock shuts out
    // the server's own descriptor even though both live in this process.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    std::vector<std::string> codes;
    // The target is logged as it was sent, so the doubled slash has to appear in the access line.
    for (const std::string target : {"/busy.txt", "//busy.txt", "/busy.txt"}) {
        auto r = Get(target, {{"Accept-Encoding", "gzip"}});
        EXPECT_EQ(r.StatusCode, 500) << target;
        EXPECT_EQ(r.Header("Content-Type"), "application/json") << target;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(r.Body, match, body)) << target << ": " << r.Body;
        codes.push_back(match[1]);

        auto lines = TakeLines();
        // Two lines per failure: the access line comes first, then the exception line, which
        // repeats the start of the access line behind its own text.
        ASSERT_EQ(lines.size(), 2u) << target;
        const std::string access = "GET " + BASE + target + " 500 - ";
        EXPECT_EQ(lines[0].first, TAccessLogLine::Access);
        EXPECT_TRUE(std::regex_match(lines[0].second, std::regex(access + R"(\d+\.\d\d ms)")))
            << lines[0].second;
        EXPECT_EQ(lines[1].first, TAccessLogLine::Exception);
        // rfind with position 0 tests whether the line starts with this text.
        EXPECT_EQ(lines[1].second.rfind("(EInOutError: " + codes.back() + ") ", 0), 0u) << lines[1].second;
        EXPECT_NE(lines[1].second.find(" - " + access), std::string::npos) << lines[1].second;
    }
    std::sort(codes.begin(), codes.end());
    // Sorting puts equal codes side by side, so unique leaves the end where it was only if the
    // three codes differ.
    EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end());
    // No byte is sent for a 304, so the lock does not keep a client from learning that its copy is current.
    EXPECT_EQ(Get("/busy.txt", {{"If-None-Match", tag}}).StatusCode, 304);
    ::close(writer);
    // Closing the writer's descriptor gave up its lock, so the file is sent again.
    EXPECT_EQ(Get("/busy.txt").Body, "being written");

    // A failure never stops the server; successful requests log only the access line.
    TakeLines();
    EXPECT_EQ(Get("/busy.txt?x=1").StatusCode, 200);
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0].second,
                                 std::regex("GET " + BASE + R"(/busy\.txt\?x=1 200 - \d+\.\d\d ms)")))
        << lines[0].second;
}

TEST_F(StaticServerTest, FilesAreLookedUpAnewAndAMissingRootIs404) {
    // The 404 must not be remembered: the file that appears next is served at once.
    ExpectBare(Get("/late.txt"), 404, "before");
    Put("late.txt", "first");
    EXPECT_EQ(Get("/late.txt").Body, "first");
    Put("late.txt", "second version");
    EXPECT_EQ(Get("/late.txt").Body, "second version");
    fs::remove(Root + "/late.txt");
    ExpectBare(Get("/late.txt"), 404, "after removal");

    // A folder put in place of the root under its name is served: a file only it holds at once, one
    // that both hold once the old folder is no longer trusted.
    Put("both.txt", "old");
    EXPECT_EQ(Get("/both.txt").Body, "old");
    WriteFile(Temp + "/next/both.txt", "new");
    WriteFile(Temp + "/next/only-new.txt", "only new");
    fs::rename(Root, Temp + "/previous");
    fs::rename(Temp + "/next", Root);
    EXPECT_EQ(Get("/only-new.txt").Body, "only new");
    // Waits out the time for which an opened root folder is relied on, with 50 ms to spare, so
    // that the next request looks at the path again.
    std::this_thread::sleep_for(std::chrono::nanoseconds(TWebFolder::FOLDER_CHECK_INTERVAL_NS) +
                                std::chrono::milliseconds(50));
    EXPECT_EQ(Get("/both.txt").Body, "new");

    fs::remove_all(Root);
    TakeLines();
    // Without a root even BASE without its slash is a 404; there is no folder to redirect to.
    for (const std::string target : {"", "/", "/late.txt", "/sub/"})
        ExpectBare(Get(target), 404, target);
    EXPECT_TRUE(TakeLines().size() == 4); // access lines only: nothing is logged as an error
    // A root that comes back is served again.
    Put("back.txt", "back");
    // Put has made the root folder anew, since WriteFile creates missing parents.
    EXPECT_EQ(Get("/back.txt").Body, "back");
}

// How long after a change target answered as want (status and body, decoded when compressed):
// polls for up to a second. Fails when it never did or took longer than limit.
::testing::AssertionResult AnsweredAnewWithin(uint16_t port, const std::string& target, int status,
                                              const std::string& want, std::chrono::milliseconds limit,
                                              const THeaderList& headers = {}) {
    // The clock starts on entry, so call this straight after the change.
    const auto changed = std::chrono::steady_clock::now();
    std::string got;
    int gotStatus = 0;
    while (std::chrono::steady_clock::now() - changed < std::chrono::seconds(1)) {
        // The delay is counted to the moment the successful request was sent, not to its answer.
        // With a limit of 100 ms a request sent after 40 ms passes however slow its transfer is,
        // and one first answered anew when sent after 150 ms fails.
        const auto asked = std::chrono::steady_clock::now();
        auto r = THttpClient::Fetch(port, "GET", BASE + target, headers);
        gotStatus = r.StatusCode;
        // Compressed answers are decoded first, so want is the plain content in both cases.
        got = r.Header("Content-Encoding").empty() ? r.Body : Inflate(r.Body);
        if (gotStatus == status && got == want) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(asked - changed);
            if (took <= limit) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << target << " answered anew only after " << took.count() << " ms";
        }
    }
    return ::testing::AssertionFailure()
           << target << " still answers " << gotStatus << " \"" << got.substr(0, 40) << "\"";
}

// The longest time a kept file may go on being answered after it changed on disk.
constexpr auto A_TENTH = std::chrono::milliseconds(100);

TEST_F(StaticServerTest, KeptFilesAreAnsweredFromTheDiskWithinATenthOfASecondOfAChange) {
    ASSERT_NE(Server.FileCache(), nullptr);
    Put("in-place.txt", "first");
    Put("renamed.txt", "first");
    Put("removed.txt", "first");
    Put("sub/file.txt", "old file");
    Put("sub/index.html", "old index");
    struct Case {
        const char* what;
        std::function<void()> change;
        // Target, body before the change, then status and body after it.
        std::vector<std::tuple<std::string, std::string, int, std::string>> targets; // before, after
    };
    // "first" and "other" are both five bytes, so the size cannot give the change away. In the
    // folder case no file in the old folder is touched; just the names above them move, and both
    // the file and the index must follow.
    const std::vector<Case> cases = {
        {"rewritten in place, same size",
         [&] { std::ofstream(Root + "/in-place.txt", std::ios::binary | std::ios::trunc) << "other"; },
         {{"/in-place.txt", "first", 200, "other"}}},
        {"replaced by rename",
         [&] {
             WriteFile(Temp + "/staged.txt", "renamed");
             fs::rename(Temp + "/staged.txt", Root + "/renamed.txt");
         },
         {{"/renamed.txt", "first", 200, "renamed"}}},
        {"removed", [&] { fs::remove(Root + "/removed.txt"); }, {{"/removed.txt", "first", 404, ""}}},
        {"a folder put in place of another",
         [&] {
             WriteFile(Temp + "/sub2/file.txt", "new file");
             WriteFile(Temp + "/sub2/index.html", "new index");
             fs::rename(Root + "/sub", Temp + "/old-sub");
             fs::rename(Temp + "/sub2", Root + "/sub");
         },
         {{"/sub/file.txt", "old file", 200, "new file"}, {"/sub/", "old index", 200, "new index"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [target, before, status, after] : c.targets) {
            // Asked for twice, so that the second answer can come from what the first one left in
            // the cache and the change then meets a kept file.
            Get(target);
            EXPECT_EQ(Get(target).Body, before) << target;
        }
        const size_t kept = Server.FileCache()->Entries();
        // Without a kept entry the timing below would show nothing about the cache.
        EXPECT_GT(kept, 0u);
        c.change();
        for (const auto& [target, before, status, after] : c.targets)
            EXPECT_TRUE(AnsweredAnewWithin(Port, target, status, after, A_TENTH));
    }

    // The web folder itself replaced: the folder's own look at its path finds the new one.
    Put("both.txt", "old");
    Get("/both.txt");
    EXPECT_EQ(Get("/both.txt").Body, "old");
    WriteFile(Temp + "/next/both.txt", "new");
    fs::rename(Root, Temp + "/previous");
    fs::rename(Temp + "/next", Root);
    // The replacement changes no file under the old root, so this depends on the path of the root
    // being looked at again within the limit.
    EXPECT_TRUE(AnsweredAnewWithin(Port, "/both.txt", 200, "new", A_TENTH));
}

TEST_F(StaticServerTest, AnOverflowOfTheKernelsReportsDropsWhatIsKept) {
    const auto* cache = Server.FileCache();
    ASSERT_NE(cache, nullptr);
    Put("watched.txt", "before");
    Put("flood-a.txt", "a");
    Put("flood-b.txt", "b");
    EXPECT_EQ(Get("/watched.txt").Body, "before");
    EXPECT_EQ(Get("/flood-a.txt").Body, "a");
    EXPECT_EQ(Get("/flood-b.txt").Body, "b");
    // A starting value to compare with, as the counter covers the life of the cache.
    const auto drops = cache->DropsWhole();
    // More changes than the kernel queues while nobody reads them; the last one is lost with them.
    size_t queued = 16384;
    // Reads the limit of this machine; 16384 stands if the file cannot be opened.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    // While reports are held they pile up in the kernel's queue until it overflows.
    cache->HoldReports(true);
    // The two files take turns because inotify merges an event with an identical one just before
    // it; touching one file over and over would fill a single place in the queue.
    for (size_t i = 0; i < queued + 1000; ++i)
        ::utimensat(AT_FDCWD, (Root + (i % 2 ? "/flood-a.txt" : "/flood-b.txt")).c_str(), nullptr, 0);
    // "after!" is as long as "before", so the size does not betray the change. Its report comes
    // when the queue is already full.
    std::ofstream(Root + "/watched.txt", std::ios::binary | std::ios::trunc) << "after!";
    cache->HoldReports(false);
    EXPECT_TRUE(AnsweredAnewWithin(Port, "/watched.txt", 200, "after!", A_TENTH));
    // The new answer alone could have another cause; the counter shows that the whole content was
    // dropped at least once.
    EXPECT_GT(cache->DropsWhole(), drops);
}

// A small text file and a 200 KiB binary one go through the same steps. Having a file in the cache
// must not let an answer slip past a writer's lock.
TEST_F(StaticServerTest, AKeptFileHeldForWritingIsRefused) {
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, size_t>>{{"held.txt", 2048}, {"held.bin", 200 * 1024}}) {
        SCOPED_TRACE(name);
        const auto content = Pattern(size);
        Put(name, content);
        Get("/" + name);
        const size_t kept = Server.FileCache()->Entries();
        EXPECT_EQ(Get("/" + name).Body, content);
        EXPECT_EQ(Server.FileCache()->Entries(), kept); // answered from what is kept
        const int writer = ::open((Root + "/" + name).c_str(), O_WRONLY);
        ASSERT_EQ(::flock(writer, LOCK_EX), 0);
        EXPECT_EQ(Get("/" + name).StatusCode, 500);
        // HEAD sends no file bytes but is refused in the same way.
        EXPECT_EQ(Fetch("HEAD", "/" + name).StatusCode, 500);
        ::close(writer);
        EXPECT_EQ(Get("/" + name).Body, content);
        // The lock is given back once the answer is out: a writer gets in (the server lets go just
        // after the client has the last byte).
        const int later = ::open((Root + "/" + name).c_str(), O_WRONLY);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Tries for up to a second without blocking, so a lock that was not given back fails the
        // test and does not hang it.
        while (::flock(later, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // If the loop has already got the lock, asking again on the same descriptor succeeds, so
        // this checks the outcome in both cases.
        EXPECT_EQ(::flock(later, LOCK_EX | LOCK_NB), 0);
        ::close(later);
    }
}

// Compresses in a single call, which works because deflateBound gives room for the largest
// possible result. The output is cut to total_out afterwards.
std::string Gzip(const std::string& data) {
    z_stream z{};
    // 15 is the largest window and the 16 added to it asks zlib for a gzip header and trailer in
    // place of the zlib ones.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST_F(StaticServerTest, CompressedCopiesAreMadeOnceAndDroppedWithTheirFile) {
    const THeaderList gzip = {{"Accept-Encoding", "gzip"}};
    const auto first = Pattern(100 * 1024);
    Put("app.js", first);
    // The plain answer supplies the strong tag, whose weak form the compressed answers must carry.
    const auto plain = Get("/app.js");
    for (int i = 0; i < 3; ++i) {
        auto r = Get("/app.js", gzip);
        EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
        EXPECT_EQ(r.Header("ETag"), "W/" + plain.Header("ETag"));
        EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
        EXPECT_EQ(Inflate(r.Body), first);
    }
    const auto kept = Server.FileCache()->Bytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, first.size()); // the copy, not the 100 KB file
    auto second = Pattern(100 * 1024);
    second.replace(0, 6, "SECOND");
    std::ofstream(Root + "/app.js", std::ios::binary | std::ios::trunc) << second;
    EXPECT_TRUE(AnsweredAnewWithin(Port, "/app.js", 200, second, A_TENTH, gzip));

    // A gzip file beside a file, newer than it, is its gzip answer; an older one is not.
    const auto page = Pattern(4096);
    // Deliberately not the content of pre.css: the body shows whether the answer came from the
    // gzip file or was compressed from the page.
    const auto made = "made before, " + Pattern(3000);
    Put("pre.css", page);
    Put("pre.css.gz", Gzip(made));
    // The first entry leaves the access time alone, and the second puts the modification time far
    // in the past.
    const timespec older[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Root + "/pre.css").c_str(), older, 0), 0);
    EXPECT_EQ(Inflate(Get("/pre.css", gzip).Body), made);
    // A client that does not accept gzip gets the file itself, whatever lies beside it.
    EXPECT_EQ(Get("/pre.css").Body, page);
    ASSERT_EQ(::utimensat(AT_FDCWD, (Root + "/pre.css").c_str(), nullptr, 0), 0); // now newer than it
    // Now the order is turned round: the gzip file is the older one and must be ignored, so the
    // answer is page again.
    ASSERT_EQ(::utimensat(AT_FDCWD, (Root + "/pre.css.gz").c_str(), older, 0), 0);
    EXPECT_TRUE(AnsweredAnewWithin(Port, "/pre.css", 200, page, A_TENTH, gzip));
}

// Reads one response off a connection without keeping its body: counts the body bytes (decoded
// from chunks) and hands them to a callback. Stops at the end of the body or when the server closes.
struct TStreamResult {
    // The status line and headers with their letter case kept, without the blank line that ends
    // them.
    std::string Head;
    uint64_t BodyBytes = 0;
    // Set when the announced length has arrived or the chunk of size 0 was read. A connection that
    // ends earlier leaves it false, which is how callers notice a broken download.
    bool Complete = false;
};

// Received bytes collect in a buffer and a small state machine takes from it what is complete:
// Head, then Data for a body with a length, or Size, Data and DataEnd in turn for chunks. The
// callback gets each piece with its offset in the body. Gzip is not undone here, so BodyBytes
// counts compressed bytes for a compressed answer.
TStreamResult StreamGet(uint16_t port, const std::string& target, const THeaderList& headers,
                        const std::function<void(std::string_view, uint64_t)>& onBody) {
    THttpClient client(port);
    // A small receive buffer keeps the server from running far ahead, so it is still sending when
    // a callback removes or cuts the file.
    int small = 64 * 1024;
    ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    client.Send(client.Format("GET", target, headers));
    TStreamResult result;
    std::string buffer;
    char chunk[65536];
    bool chunked = false;
    uint64_t length = 0, remaining = 0;
    enum { Head, Size, Data, DataEnd } state = Head;
    while (true) {
        pollfd p{client.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break; // a silent server ends the read as a failure
        ssize_t got = ::recv(client.Fd(), chunk, sizeof chunk, 0);
        // The server has closed or the read failed; Complete stays as it is.
        if (got <= 0) break;
        buffer.append(chunk, static_cast<size_t>(got));
        bool progress = true;
        // One read can hold several chunks or half of one, so the steps repeat until one of them
        // finds too little in the buffer.
        while (progress && !result.Complete) {
            progress = false;
            if (state == Head) {
                auto end = buffer.find("\r\n\r\n");
                if (end == std::string::npos) break;
                result.Head = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                // Header names are case-insensitive, so the search runs on a lower-case copy.
                std::string head = result.Head;
                for (auto& c : head)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                chunked = head.find("transfer-encoding: chunked") != std::string::npos;
                auto cl = head.find("content-length: ");
                // 16 is the length of "content-length: ", and stoull stops at the line end behind
                // the digits. Without the header the length counts as 0.
                length = cl == std::string::npos ? 0 : std::stoull(head.substr(cl + 16));
                state = chunked ? Size : Data;
                remaining = length;
                progress = true;
            } else if (state == Size) {
                auto end = buffer.find("\r\n");
                if (end == std::string::npos) break;
                // Chunk sizes are hexadecimal: "10000" means 65536 bytes.
                remaining = std::stoull(buffer.substr(0, end), nullptr, 16);
                buffer.erase(0, end + 2);
                state = Data;
                // The chunk of size 0 ends the body, so the closing line behind it is not waited
                // for.
                result.Complete = remaining == 0;
                progress = true;
            } else if (state == Data) {
                // A chunk may arrive in parts; this takes what is there and leaves the rest in
                // remaining.
                auto take = std::min<uint64_t>(remaining, buffer.size());
                if (take > 0) {
                    onBody(std::string_view(buffer).substr(0, take), result.BodyBytes);
                    result.BodyBytes += take;
                    remaining -= take;
                    buffer.erase(0, take);
                    progress = true;
                }
                if (remaining == 0) {
                    // With a length given this is the end. A chunk is followed by a line end,
                    // which DataEnd removes before the next size is read.
                    if (!chunked) result.Complete = true;
                    state = DataEnd;
                    progress = true;
                }
            } else if (buffer.size() >= 2) {
                buffer.erase(0, 2);
                state = Size;
                progress = true;
            }
        }
        if (result.Complete) break;
    }
    return result;
}

TEST_F(StaticServerTest, FileRemovedOrCutShortWhileDownloadingNeverHangsOrLeaks) {
    // Large enough that the server is still in the middle of sending when the callback acts.
    constexpr uint64_t size = 32 * 1024 * 1024;
    const auto content = Pattern(size);
    const std::string path = Root + "/big.bin";
    EXPECT_EQ(Get("/missing").StatusCode, 404); // the server's own descriptors are all open now
    const size_t baseline = OpenFds(Temp).size();

    // Removed: the open file keeps its bytes, so the download completes with the whole file.
    Put("big.bin", content);
    bool removed = false, same = true;
    auto r = StreamGet(Port, BASE + "/big.bin", {}, [&](std::string_view data, uint64_t offset) {
        // Compares at the offset of the piece, so bytes missing or repeated after the removal
        // would show too.
        same = same && content.compare(offset, data.size(), data) == 0;
        // Acts once, after more than 1 MiB has arrived, when the server has the file open for
        // certain.
        if (!removed && offset > 1024 * 1024) removed = fs::remove(path);
    });
    EXPECT_TRUE(removed);
    EXPECT_TRUE(r.Complete);
    EXPECT_EQ(r.BodyBytes, size);
    EXPECT_TRUE(same);
    EXPECT_TRUE(FdCountSettles(Temp, baseline));

    // Cut short, sent as it is and compressed: the connection ends before the promised length.
    for (const auto& [name, acceptEncoding] :
         std::vector<std::pair<std::string, std::string>>{{"cut.bin", ""}, {"cut.txt", "gzip"}}) {
        Put(name, content);
        bool cut = false;
        const std::string path =
            Root + "/" + name; // a lambda cannot capture a structured binding in clang 14
        r = StreamGet(Port, BASE + "/" + name, {{"Accept-Encoding", acceptEncoding}},
                      [&](std::string_view, uint64_t offset) {
                          // Cuts the file to 4096 bytes after more than 256 KiB of body, so the
                          // server's next reads find nothing where it expects data. For the gzip
                          // case the offset counts compressed bytes.
                          if (!cut && offset > 256 * 1024) cut = ::truncate(path.c_str(), 4096) == 0;
                      });
        EXPECT_TRUE(cut) << name;
        // The client must be able to tell: a body with a length ends short of it, and a chunked
        // one ends without its last chunk.
        EXPECT_FALSE(r.Complete) << name;
        EXPECT_LT(r.BodyBytes, size) << name;
        EXPECT_TRUE(FdCountSettles(Temp, baseline)) << name;
    }
    EXPECT_EQ(Get("/missing").StatusCode, 404); // the server still answers
}

// Gives the highest resident memory of the process in KiB, or -1 if the line is missing. The 6
// skips "VmHWM:", and stol passes over the blanks and stops before the unit.
long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(StaticServerTest, LargeFilesStreamWithBoundedMemory) {
    constexpr uint64_t size = 192 * 1024 * 1024;
    for (const std::string name : {"large.bin", "large.txt"}) {
        const int fd = ::open((Root + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        // The file takes up its full length without 192 MiB being written to disk.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0); // sparse: reads as zeros
        ::close(fd);
    }
    for (const auto& [name, acceptEncoding] :
         std::vector<std::pair<std::string, std::string>>{{"large.bin", "gzip"}, {"large.txt", "gzip"}}) {
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from the current size
        const long before = PeakRssKiB();
        z_stream z{};
        // The 32 added to the window size lets zlib recognise a gzip or a zlib header by itself.
        inflateInit2(&z, MAX_WBITS + 32);
        // Both requests accept gzip, but the .bin type is not compressed, so one run covers the
        // plain path and the other the compressing one.
        const bool compressed = name == "large.txt";
        uint64_t decoded = 0;
        auto r = StreamGet(Port, BASE + "/" + name, {{"Accept-Encoding", acceptEncoding}},
                           [&](std::string_view data, uint64_t) {
                               if (!compressed) {
                                   decoded += data.size();
                                   return;
                               }
                               z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
                               z.avail_in = static_cast<uInt>(data.size());
                               // Decoded bytes are counted and overwritten, so the client's side
                               // adds next to nothing to the memory that is measured.
                               char out[65536];
                               while (z.avail_in > 0) {
                                   z.next_out = reinterpret_cast<Bytef*>(out);
                                   z.avail_out = sizeof out;
                                   if (inflate(&z, Z_NO_FLUSH) < 0) break;
                                   decoded += sizeof out - z.avail_out;
                               }
                           });
        inflateEnd(&z);
        const long grown = PeakRssKiB() - before;
        EXPECT_TRUE(r.Complete) << name;
        EXPECT_EQ(decoded, size) << name;
        // Leaves out the first letter, so the name is found with a capital or a small one.
        EXPECT_EQ(r.Head.find("ontent-Encoding: gzip") != std::string::npos, compressed) << name;
        // Server and client share this process, so the 16 MiB bound covers both. Holding either
        // 192 MiB file in memory would break it by far.
        EXPECT_LT(grown, 16 * 1024) << name << ": peak memory grew by " << grown << " KiB";
    }
}

} // namespace

TEST(StaticServerPath, RelativePathAndConfinement) {
    struct Case {
        std::vector<std::string> segments;
        // How many leading segments belong to the server's prefix. Empty segments do not count:
        // korvl, "", brenmoor, app with a skip of 3 still leaves js/main.js.
        size_t skip;
        std::optional<std::string> expected;
    };
    // The empty string is the root folder itself, while nullopt means refused. Dot segments are
    // refused even where the path would stay inside, as in js/../x, and so is a segment holding a
    // slash, backslash or colon. Names that merely start with dots, such as "..." and .hidden, are
    // ordinary.
    const std::vector<Case> cases = {
        {{"korvl", "brenmoor", "app"}, 3, ""},
        {{"korvl", "brenmoor", "app", ""}, 3, ""},
        {{"korvl", "brenmoor", "app", "js", "main.js"}, 3, "js/main.js"},
        {{"korvl", "", "brenmoor", "app", "", "js", "", "main.js", ""}, 3, "js/main.js"},
        {{"app", "my page.html"}, 1, "my page.html"},
        {{"app", "..."}, 1, "..."},
        {{"app", ".hidden"}, 1, ".hidden"},
        {{"app", ".."}, 1, std::nullopt},
        {{"app", "."}, 1, std::nullopt},
        {{"app", "js", "..", "x"}, 1, std::nullopt},
        {{"app", "../x"}, 1, std::nullopt},
        {{"app", "..\\x"}, 1, std::nullopt},
        {{"app", "C:"}, 1, std::nullopt},
        {{"app", "a:b"}, 1, std::nullopt},
        {{"app", "/etc"}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        // The segments joined into one text, to name the case in a failure.
        std::string shown;
        for (const auto& s : c.segments)
            shown += "/" + s;
        EXPECT_EQ(StaticRelativePath(c.segments, c.skip), c.expected) << shown;
    }
}

// The path made straight from the raw path is the one of the request's own segments.
TEST(StaticServerPath, FromTheRawPathAsFromTheOwnSegments) {
    const std::vector<std::string> paths = {"/",
                                            "",
                                            "/app",
                                            "/app/",
                                            "/app//",
                                            "/app/js/main.js",
                                            "//app/x",
                                            "/app/a%20b.html",
                                            "/app/%2e%2e",
                                            "/app/%2E",
                                            "/app/..%2fx",
                                            "/app/a%2Fb",
                                            "/app/a%5cb",
                                            "/app/a%3ab",
                                            "/app/%",
                                            "/app/%zz/%4",
                                            "/app/./x",
                                            "/app/x/..",
                                            "/app/.hidden/...",
                                            "/app///a//b/",
                                            "/korvl/brenmoor/app/index.html",
                                            "/app/%00"};
    // Each path is tried with prefixes of 0 to 3 segments, which also covers prefixes longer than
    // the path itself.
    for (const auto& raw : paths)
        for (size_t prefix = 0; prefix <= 3; ++prefix) {
            SCOPED_TRACE(raw + " after " + std::to_string(prefix));
            THttpRequest request;
            request.RawPath = raw;
            request.PrefixSegmentCount = prefix;
            // OwnSegments has already left out the prefix, so the second way skips nothing more,
            // while the first must count the prefix in the raw text.
            EXPECT_EQ(StaticRelativePathOf(raw, prefix), StaticRelativePath(request.OwnSegments(), 0));
        }
}

TEST(StaticServerPath, CachePolicies) {
    EXPECT_EQ(WithoutImmutable("public, max-age=31536000, immutable"), "public, max-age=31536000");
    // The word is matched without regard to case, and a policy made of nothing else becomes empty.
    // In the case above the comma in front of it goes as well.
    EXPECT_EQ(WithoutImmutable("Immutable"), "");
    EXPECT_EQ(WithoutImmutable("no-cache"), "no-cache");
}
