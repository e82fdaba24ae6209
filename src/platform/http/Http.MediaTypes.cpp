/*
 * Maps a file name to a media type through a hash table that is built on first use and then shared
 * by all threads. MediaTypeOfFile takes the extension, tries the thread's last answer, and only
 * then lowers the case and searches the table.
 */
#include "platform/http/Http.MediaTypes.h"

#include "platform/os/Os.Text.h"

#include <string>
#include <unordered_map>

namespace {

// Rows need their extension in lower case and with its dot, since the lookup key has that form.
struct TMediaTypeRow {
    const char* Extension;
    const char* MediaType;
};

// The system's list, generated at build time.
constexpr TMediaTypeRow GeneratedRows[] = {
#include "Http.MediaTypes.Table.inc"
};

// The types that the browser application relies on; they take precedence over the list.
constexpr TMediaTypeRow FixedRows[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".xhtml", "application/xhtml+xml"},
    {".js", "application/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".xml", "application/xml"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".md", "text/x-markdown"},
    {".yaml", "text/yaml"},
    {".yml", "text/yaml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".svgz", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".woff", "application/font-woff"},
    {".woff2", "application/font-woff2"},
    {".ttf", "application/x-font-ttf"},
    {".otf", "font/opentype"},
    {".eot", "application/vnd.ms-fontobject"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".ts", "video/mp2t"},
    {".appcache", "text/cache-manifest"},
    {".manifest", "text/cache-manifest"},
};

// Extensions that are sent as octet streams whatever the system's list says.
constexpr const char* UntypedExtensions[] = {".mjs", ".wasm", ".webmanifest", ".gz"};

using TMediaTypeTable = std::unordered_map<std::string, std::string>;

TMediaTypeTable BuildTable() {
    TMediaTypeTable table;
    // The order of the three steps sets precedence: emplace keeps the first of duplicate rows,
    // insert_or_assign overrides it, and erase comes last so that no row brings an untyped
    // extension back.
    for (const auto& row : GeneratedRows)
        table.emplace(row.Extension, row.MediaType);
    for (const auto& row : FixedRows)
        table.insert_or_assign(row.Extension, row.MediaType);
    for (const char* extension : UntypedExtensions)
        table.erase(extension);
    return table;
}

const TMediaTypeTable& Table() {
    // Initialization of a local static runs once even when several threads arrive together.
    static const TMediaTypeTable table = BuildTable();
    return table;
}

} // namespace

std::string_view FileExtension(std::string_view fileName) {
    // Cutting the directories off first keeps their dots out: "a.b/readme" has no extension, while
    // "x.tar.gz" gives ".gz".
    const auto slash = fileName.find_last_of('/');
    const auto name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view MediaTypeOfFile(std::string_view fileName) {
    const auto written = FileExtension(fileName);
    if (written.empty()) return DEFAULT_MEDIA_TYPE;
    // The thread keeps its last answer: the files of one page share a few extensions.
    thread_local std::string lastExtension;
    // The view may outlive the call because it points into the static table or at the default
    // constant.
    thread_local std::string_view lastType;
    // The spelling is compared as written, so ".PNG" after ".png" misses and is looked up again.
    if (!lastType.empty() && written == lastExtension) return lastType;
    const auto extension = LowerCase(written);
    const auto& table = Table();
    const auto found = table.find(extension);
    const std::string_view type = found == table.end() ? DEFAULT_MEDIA_TYPE : std::string_view(found->second);
    // Copied, because written only views the caller's file name.
    lastExtension.assign(written);
    lastType = type;
    return type;
}
