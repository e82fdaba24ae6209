#pragma once

#include <stdexcept>
#include <string>

#include <zlib.h>

// Window bits that make Inflate accept only one wrapper: gzip (RFC 1952) or zlib (RFC 1950).
constexpr int INFLATE_GZIP = MAX_WBITS + 16;
constexpr int INFLATE_ZLIB = MAX_WBITS;
// Either wrapper, told apart by its header.
constexpr int INFLATE_ANY = MAX_WBITS + 32;

// The bytes of one compressed stream, decompressed; throws unless data is exactly one complete
// stream in the wrapper that windowBits asks for.
inline std::string Inflate(const std::string& data, int windowBits = INFLATE_ANY) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int rc;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (rc == Z_OK);
    bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) throw std::runtime_error("not exactly one complete compressed stream");
    return out;
}
