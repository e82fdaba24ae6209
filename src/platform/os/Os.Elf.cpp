/*
 * Finds one section of an ELF file by walking its section header table with positioned reads.
 * ReadElfSection checks the identification bytes, picks the 32- or 64-bit field offsets, loads the
 * section name table and compares names until one matches. TElfFile holds each read to the file's
 * size and a cap, and TFields assembles integers in the file's byte order.
 */
#include "platform/os/Os.Elf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The largest section or header table read; a file claiming more is taken as damaged.
constexpr uint64_t kMaxRead = 64u << 20;

class TElfFile {
public:
    // A failed open or fstat is not reported here: the descriptor stays negative or the size stays
    // 0, and Read then refuses any non-empty range.
    explicit TElfFile(const std::string& path) : FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (FFd >= 0 && fstat(FFd, &st) == 0) FSize = static_cast<uint64_t>(st.st_size);
    }
    ~TElfFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TElfFile(const TElfFile&) = delete;
    TElfFile& operator=(const TElfFile&) = delete;

    // Reads length bytes at offset; false when they are not all within the file.
    bool Read(uint64_t offset, uint64_t length, std::string& out) const {
        // Offset and length come from the file, so their sum could wrap around 64 bits.
        // Subtracting avoids that, but needs offset > FSize ruled out first.
        if (FFd < 0 || length > kMaxRead || offset > FSize || length > FSize - offset) return false;
        out.assign(static_cast<size_t>(length), '\0');
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(FFd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            // Zero means that the file became shorter after its size was taken; without this exit
            // the loop would not end.
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int FFd;
    uint64_t FSize = 0;
};

// Reads unsigned integers of the file's byte order from a byte string.
struct TFields {
    // A reference, so the string must outlive this object.
    const std::string& Bytes;
    bool BigEndian;

    // Takes the most significant byte first, from the front or the back of the field.
    // Little-endian bytes 34 12 are read at index 1, then 0, giving 0x1234. A field beyond the end
    // reads as 0.
    uint64_t At(size_t offset, size_t width) const {
        if (offset + width > Bytes.size()) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            auto b = static_cast<unsigned char>(Bytes[offset + (BigEndian ? i : width - 1 - i)]);
            v = (v << 8) | b;
        }
        return v;
    }
};

// The header fields needed here, widened so that 32- and 64-bit files share one form.
struct TSection {
    uint32_t Name, Type;
    uint64_t Offset, Size, Link;
};

// A section of this type takes no space in the file, so its Offset and Size must not be used for
// reading.
constexpr uint32_t SHT_NOBITS_ = 8;
constexpr uint16_t SHN_XINDEX_ = 0xFFFF;

} // namespace

std::optional<std::string> ReadElfSection(const std::string& path, const std::string& sectionName) {
    TElfFile file(path);
    std::string ident;
    // The 64-bit header has 64 bytes and the 32-bit one 52; the second try admits a 32-bit file
    // shorter than 64 bytes.
    if (!file.Read(0, 64, ident) && !file.Read(0, 52, ident)) return std::nullopt;
    if (ident.compare(0, 4,
                      "\x7F"
                      "ELF") != 0)
        return std::nullopt;
    const bool is64 = ident[4] == 2;
    if (!is64 && ident[4] != 1) return std::nullopt;
    if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
    TFields header{ident, ident[5] == 2};

    const uint64_t shoff = is64 ? header.At(0x28, 8) : header.At(0x20, 4);
    const uint64_t shentsize = header.At(is64 ? 0x3A : 0x2E, 2);
    uint64_t shnum = header.At(is64 ? 0x3C : 0x30, 2);
    uint64_t shstrndx = header.At(is64 ? 0x3E : 0x32, 2);
    // An offset of 0 means that there is no section table. Entries larger than the standard 64 or
    // 40 bytes are accepted, because readSection steps by shentsize.
    if (shoff == 0 || shentsize < (is64 ? 64u : 40u)) return std::nullopt;

    auto readSection = [&](uint64_t index) -> std::optional<TSection> {
        std::string raw;
        if (!file.Read(shoff + index * shentsize, shentsize, raw)) return std::nullopt;
        TFields f{raw, header.BigEndian};
        if (is64)
            return TSection{uint32_t(f.At(0, 4)), uint32_t(f.At(4, 4)), f.At(24, 8), f.At(32, 8),
                            f.At(40, 4)};
        return TSection{uint32_t(f.At(0, 4)), uint32_t(f.At(4, 4)), f.At(16, 4), f.At(20, 4), f.At(24, 4)};
    };
    // Files with very many sections keep the true counts in the first section header.
    if (shnum == 0 || shstrndx == SHN_XINDEX_) {
        auto first = readSection(0);
        if (!first) return std::nullopt;
        if (shnum == 0) shnum = first->Size;
        if (shstrndx == SHN_XINDEX_) shstrndx = first->Link;
    }
    // Dividing keeps the limit on the table's size free of overflow; shentsize is at least 40 by
    // now. With 64-byte entries at most 1048576 sections pass.
    if (shnum > kMaxRead / shentsize || shstrndx >= shnum) return std::nullopt;

    auto names = readSection(shstrndx);
    std::string nameTable;
    if (!names || names->Type == SHT_NOBITS_ || !file.Read(names->Offset, names->Size, nameTable))
        return std::nullopt;
    // Entry 0 is reserved and names no section.
    for (uint64_t i = 1; i < shnum; ++i) {
        auto section = readSection(i);
        if (!section) return std::nullopt;
        // The name table's strings end with a zero; c_str() ends the last one in any case.
        if (section->Name >= nameTable.size()) continue;
        if (std::strcmp(nameTable.c_str() + section->Name, sectionName.c_str()) != 0) continue;
        std::string content;
        // The first section of that name decides: if it has no readable content, the search does
        // not go on.
        if (section->Type == SHT_NOBITS_ || !file.Read(section->Offset, section->Size, content))
            return std::nullopt;
        return content;
    }
    return std::nullopt;
}
