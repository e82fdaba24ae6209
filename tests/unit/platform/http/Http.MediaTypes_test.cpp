/*
 * Pins the media type found for a file name, one row for each name. The extension decides,
 * compared without regard to case, and an unknown or missing one gives the octet stream type. The
 * first test also pins rows that differ from the system list, and the second samples types that
 * have to come from that list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/Http.MediaTypes.h"

TEST(MediaTypes, FixedRowsWinOverTheSystemList) {
    // Only the part behind the last dot counts: "app.js.map" is typed by "map" and
    // "archive.tar.gz" by "gz". A dot in a folder name is no extension, so "sub.dir/README" has
    // none, and "trailing." has an empty one.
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

TEST(MediaTypes, TableComesFromTheSystemList) {
    // The generated part brings in far more than the fixed rows; sample types that only it has.
    int known = 0;
    // Each comparison adds 1 when the name has a type other than the default, so all eight must be
    // known to reach 8. The exact types are not compared, so a changed type in the system list
    // does not fail this test, but a lost one does.
    for (const char* name : {"a.epub", "a.odt", "a.flac", "a.tiff", "a.7z", "a.rtf", "a.tar", "a.ics"})
        known += MediaTypeOfFile(name) != DEFAULT_MEDIA_TYPE;
    EXPECT_EQ(known, 8);
}
