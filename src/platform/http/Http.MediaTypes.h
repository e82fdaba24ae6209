#pragma once

#include <string_view>

// The media type that the static file server sends for a file, from the file name's extension
// (lower-cased, with its dot); "application/octet-stream" for an unknown extension or none.
// The table is built once from the system's list of extensions and media types, with the types
// that the browser application relies on fixed on top of it; it is only read afterwards.
std::string_view MediaTypeOfFile(std::string_view fileName);

// The extension of a file name with its dot, as written: the text from the last "." of the last
// path component, or empty when that component has no dot.
std::string_view FileExtension(std::string_view fileName);

inline constexpr std::string_view DEFAULT_MEDIA_TYPE = "application/octet-stream";
