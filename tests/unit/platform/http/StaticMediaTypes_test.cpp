/*
 * Checks what static file serving relies on: the media type chosen from a file name, the relative
 * path built from decoded URL segments, the characters a file name may not hold, and the date
 * format. Path building and the character check are separate functions, each tested alone with its
 * own accepted and refused inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/MediaTypes.h"
#include "platform/http/StaticServer.h"

TEST(StaticMediaTypes, FixedRowsWinOverTheSystemList) {
    // Only the text after the last dot of the last path part decides: "app.js.map" is typed by
    // "map", and the dot in "sub.dir/README" does not count. Letter case is ignored, and an empty
    // extension, as in "trailing.", gives the octet stream type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html"},
        {"page.htm", "text/html"},
        {"a.xhtml", "application/xhtml+xml"},
        {"app.js", "application/javascript"}, // the system list says text/javascript
        {"site.css", "text/css"},
        {"data.json", "application/json"},
        {"app.js.map", "application/json"},
        {"feed.xml", "application/xml"},
        {"notes.txt", "text/plain"},
        {"table.csv", "text/csv"},
        {"README.md", "text/x-markdown"}, // the system list says text/markdown
        {"conf.yaml", "text/yaml"},
        {"conf.yml", "text/yaml"},
        {"logo.png", "image/png"},
        {"photo.jpg", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"anim.gif", "image/gif"},
        {"icon.svg", "image/svg+xml"},
        {"icon.svgz", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},
        {"pic.webp", "image/webp"},
        {"pic.bmp", "image/bmp"},
        {"font.woff", "application/font-woff"},
        {"font.woff2", "application/font-woff2"},
        {"font.ttf", "application/x-font-ttf"},
        {"font.otf", "font/opentype"},
        {"font.eot", "application/vnd.ms-fontobject"},
        {"doc.pdf", "application/pdf"},
        {"pack.zip", "application/zip"},
        {"song.mp3", "audio/mpeg"},
        {"film.mp4", "video/mp4"},
        {"film.webm", "video/webm"},
        {"stream.ts", "video/mp2t"}, // the system list names a translation format
        {"offline.appcache", "text/cache-manifest"},
        {"cache.manifest", "text/cache-manifest"},
        // From the system list.
        {"page.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"clip.ogg", "audio/ogg"},
        // Case and folders.
        {"APP.JS", "application/javascript"},
        {"Logo.PnG", "image/png"},
        {"sub.dir/file.css", "text/css"},
        // Sent as octet streams whatever the system list says.
        {"module.mjs", "application/octet-stream"},
        {"code.wasm", "application/octet-stream"},
        {"app.webmanifest", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        // Unknown or missing extensions.
        {"data.unknownext", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"sub.dir/README", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(MediaTypeOfFile(name), type) << name;
}

TEST(StaticMediaTypes, TableComesFromTheSystemList) {
    // The generated part brings in far more than the fixed rows; sample types that only it has.
    int known = 0;
    // Each name adds 1 when its type differs from the default, so a total below 8 means that some
    // extension is no longer known, without telling which one.
    for (const char* name : {"a.epub", "a.odt", "a.flac", "a.tiff", "a.7z", "a.rtf", "a.tar", "a.ics"})
        known += MediaTypeOfFile(name) != DEFAULT_MEDIA_TYPE;
    EXPECT_EQ(known, 8);
}

TEST(StaticServerPath, RelativePathAndConfinement) {
    // An empty expected string means the root folder itself, while nullopt means that the path is
    // refused; callers must keep the two apart.
    struct Case {
        std::vector<std::string> segments;
        size_t skip;
        std::optional<std::string> expected;
    };
    // Empty segments are dropped and do not use up the skip count: with skip 3, "korvl", "",
    // "brenmoor", "app" are passed over and "js/main.js" is left. Since segments arrive decoded,
    // one segment can hold a slash, so "../x" must be refused as well as "..". A backslash or
    // colon also refuses the path, but "..." and ".hidden" are ordinary names.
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
        std::string shown;
        for (const auto& s : c.segments)
            shown += "/" + s;
        EXPECT_EQ(StaticRelativePath(c.segments, c.skip), c.expected) << shown;
    }
}

TEST(StaticServerPath, ForbiddenFileNameCharacters) {
    // The explicit length 3 keeps the NUL and the "b" after it; built from the bare literal, the
    // string would end at "a".
    for (const std::string& name : std::vector<std::string>{"a|b", "a<b", "a>b", "a\"b", "a?b", "a*b",
                                                            std::string("a\0b", 3), "a\x1f", "\t", "a\nb"})
        EXPECT_TRUE(HasForbiddenFileNameChar(name)) << name;
    // A slash passes, so a relative path with folders can be checked whole. Control characters are
    // refused up to 0x1F, but 0x7F and the bytes of UTF-8 letters are accepted.
    for (const std::string& name :
         std::vector<std::string>{"my page.html", "a+b", "%", "é.txt", "a~b", "a b/c", "a\x7f"})
        EXPECT_FALSE(HasForbiddenFileNameChar(name)) << name;
}

// The same four times and texts are expected of HttpDate in Http.Wire_test.cpp, which holds both
// functions to one format.
TEST(StaticServerPath, HttpDate) {
    EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}
