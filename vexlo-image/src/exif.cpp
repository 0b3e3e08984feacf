// Our own EXIF walker: container search and TIFF directories. Every read goes
// through ByteReader, which refuses anything outside the data, so hostile
// offsets and counts end the walk instead of reading out of bounds.
#include "vexlo/image/exif.hpp"

#include <cstring>

#include "byte_reader.hpp"
#include "exif_internal.hpp"
#include "vexlo/image/heic.hpp"

namespace vexlo::image::meta {

using detail::be16;
using detail::be32;
using detail::ByteReader;
using detail::FileReader;
using detail::le32;
using detail::MemoryReader;
using detail::SubReader;

namespace {
// Cap on one field, applied to its element count and then to its byte size. A field above it is
// skipped on its own; the rest of its directory is still read.
constexpr std::size_t kMaxFieldBytes = 1u << 20;

}  // namespace

// Bytes per element of a TIFF field type. Zero means the type is unknown here, which makes
// read_ifd skip the entry. The 8-byte types 16 to 18 are accepted in classic files too, since the
// switch does not look at the flavour.
unsigned type_size(std::uint16_t type);
unsigned type_size(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7: return 1;
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11:
        case 13: return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18: return 8;
        default: return 0;
    }
}

// One TIFF structure: classic (16-bit entry count, 12-byte entries, 32-bit
// counts and offsets) or BigTIFF (64-bit count, 20-byte entries, 64-bit
// counts and offsets, values of up to 8 bytes kept in the entry).
struct Tiff {
    // Held by reference, so the reader must outlive this value. Every offset passed in counts from
    // the reader's start, which has to be the TIFF header.
    ByteReader& r;
    // Both flags must be set before anything past the header is decoded: big picks the byte order,
    // bigtiff the width of counts and offsets.
    bool big = false;
    bool bigtiff = false;

    std::optional<std::uint16_t> u16(std::uint64_t off) {
        std::uint8_t b[2];
        if (!r.read_at(off, b, 2)) return std::nullopt;
        return big ? std::uint16_t((b[0] << 8) | b[1]) : std::uint16_t((b[1] << 8) | b[0]);
    }
    std::optional<std::uint32_t> u32(std::uint64_t off) {
        std::uint8_t b[4];
        if (!r.read_at(off, b, 4)) return std::nullopt;
        return big ? be32(b) : le32(b);
    }
    // Decodes a count or offset already in memory; p must have 8 readable bytes for BigTIFF and 4
    // for classic. The loop takes the most significant byte first: p[0] is shifted by 56 when
    // big-endian, p[7] when little-endian.
    std::uint64_t word(const std::uint8_t* p) const {
        if (!bigtiff) return big ? be32(p) : le32(p);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(p[big ? i : 7 - i]) << (8 * (7 - i));
        return v;
    }
    std::optional<std::uint64_t> offset(std::uint64_t off) {
        std::uint8_t b[8];
        if (!r.read_at(off, b, bigtiff ? 8 : 4)) return std::nullopt;
        return word(b);
    }

    // Adds the usable entries of one directory to out under the key (which, tag). Nothing is
    // reported on failure: a directory that breaks off keeps the fields read before the break. The
    // link to a next directory, stored after the entries, is not followed.
    void read_ifd(std::uint64_t off, Ifd which, ExifData& out) {
        std::uint64_t count = 0;
        if (bigtiff) {
            const auto n = offset(off);
            if (!n) return;
            count = *n;
        } else {
            const auto n = u16(off);
            if (!n) return;
            count = *n;
        }
        const unsigned head = bigtiff ? 8 : 2, size = bigtiff ? 20 : 12, inline_bytes = bigtiff ? 8 : 4;
        // The count comes from the file and sizes no allocation; a count that is too large ends at
        // the first entry that cannot be read.
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t e = off + head + std::uint64_t(size) * i;
            std::uint8_t raw[20];
            if (!r.read_at(e, raw, size)) return;  // the directory runs off the end
            const auto tag = big ? be16(raw) : std::uint16_t((raw[1] << 8) | raw[0]);
            const auto type = big ? be16(raw + 2) : std::uint16_t((raw[3] << 8) | raw[2]);
            // An entry is tag (2 bytes), type (2), count (4 or 8) and value (4 or 8), which makes
            // 12 or 20 bytes and puts the value at 8 or 12.
            const std::uint64_t n = word(raw + 4);
            const std::uint8_t* value = raw + (bigtiff ? 12 : 8);
            const unsigned ts = type_size(type);
            // Testing n before multiplying keeps n * ts from overflowing: it is at most 2^20 * 8.
            // The second test is still needed, as 200,000 rationals pass the first but take
            // 1,600,000 bytes, over the 1,048,576 allowed.
            if (ts == 0 || n > kMaxFieldBytes) continue;
            const std::uint64_t bytes = n * ts;
            if (bytes > kMaxFieldBytes) continue;
            ExifField f;
            f.type = type;
            f.count = std::uint32_t(n);
            f.big_endian = big;
            // A value that fits lies in the entry itself, from its first byte; otherwise the entry
            // holds an offset. One RATIONAL (8 bytes) is therefore stored elsewhere in a classic
            // file but inline in BigTIFF. The bytes keep the file's order, which is why the field
            // records big_endian.
            if (bytes <= inline_bytes) {
                f.data.assign(value, value + bytes);
            } else {
                // A bad value offset costs only this field, not the directory.
                if (!r.read_vec(word(value), std::size_t(bytes), f.data)) continue;
            }
            out.fields.emplace(std::pair{which, tag}, std::move(f));
        }
    }
};

}  // namespace vexlo::image::meta

namespace vexlo::image::detail {

using meta::ExifData;
using meta::ExifField;
using meta::Ifd;

// Checks the header, reads the first directory as Primary, then the Exif and GPS directories that
// Primary points to. A structure that yields no field at all gives nullopt, just like data that is
// not TIFF.
std::optional<ExifData> parse_tiff_reader(ByteReader& r) {
    std::uint8_t head[8];
    if (!r.read_at(0, head, 8)) return std::nullopt;
    meta::Tiff t{r};
    if (head[0] == 'I' && head[1] == 'I') {
        t.big = false;
    } else if (head[0] == 'M' && head[1] == 'M') {
        t.big = true;
    } else {
        return std::nullopt;
    }
    std::optional<std::uint64_t> first;
    // Dereferencing without a test relies on the 8-byte header read above having covered bytes 2
    // and 3. The byte order must already be set, because the version number is stored in it.
    if (const auto version = *t.u16(2); version == 42) {
        first = t.u32(4);
    } else if (version == 43 && t.u16(4) == 8 && t.u16(6) == 0) {
        t.bigtiff = true;
        first = t.offset(8);
    }
    if (!first) return std::nullopt;
    ExifData data;
    t.read_ifd(*first, Ifd::Primary, data);
    // Reads the directory that a Primary field points to. A missing pointer, an unsuitable type or
    // a field with no data (count 0) leaves data as it is, so Exif and GPS are each optional.
    auto follow = [&](std::uint16_t tag, Ifd which) {
        const ExifField* f = data.get(Ifd::Primary, tag);
        if (!f) return;
        const unsigned ts = meta::type_size(f->type);
        // LONG, IFD, LONG8 or IFD8: the offset of the directory.
        if ((f->type != 4 && f->type != 13 && f->type != 16 && f->type != 18) || f->data.size() < ts) return;
        std::uint8_t b[8] = {};
        // ts is 4 or 8 here and the data holds at least that many bytes, so the copy stays inside
        // both buffers.
        std::memcpy(b, f->data.data(), ts);
        std::uint64_t off = 0;
        if (ts == 4) {
            off = f->big_endian ? be32(b) : le32(b);
        } else {
            for (int i = 0; i < 8; ++i) off |= std::uint64_t(b[f->big_endian ? i : 7 - i]) << (8 * (7 - i));
        }
        t.read_ifd(off, which, data);
    };
    follow(0x8769, Ifd::Exif);
    follow(0x8825, Ifd::Gps);
    if (data.empty()) return std::nullopt;
    return data;
}

// Walks the whole structure and takes tags 0x0100 and 0x0101 from Primary. Both must be present,
// readable as unsigned integers and non-zero, so a caller never gets a zero side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_dimensions(ByteReader& r) {
    const auto exif = parse_tiff_reader(r);
    if (!exif) return std::nullopt;
    const auto* fw = exif->get(Ifd::Primary, 0x0100);
    const auto* fh = exif->get(Ifd::Primary, 0x0101);
    if (!fw || !fh) return std::nullopt;
    const auto w = fw->uint_at(0), h = fh->uint_at(0);
    if (!w || !h || !*w || !*h) return std::nullopt;
    return std::pair{*w, *h};
}

}  // namespace vexlo::image::detail

namespace vexlo::image::meta {

using detail::parse_tiff_reader;

namespace {

// Needs four readable bytes. The version is stored in the file's own byte order, so 42 appears as
// 2A 00 after II and as 00 2A after MM.
bool is_tiff_head(const std::uint8_t* h) {
    return (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
           (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
}

// Locates the EXIF TIFF structure as (offset, length) inside the container.
// HEIF is not handled here: libheif finds its metadata items.
std::optional<std::pair<std::uint64_t, std::uint64_t>> locate_block(ByteReader& r) {
    // For files of 8 to 15 bytes only the first part of h is filled. The signature tests that
    // follow use at most 8 bytes, except WebP, which checks for 12 first.
    std::uint8_t h[16];
    const std::uint64_t size = r.size();
    if (size < 8 || !r.read_at(0, h, std::size_t(std::min<std::uint64_t>(16, size)))) return std::nullopt;
    if (is_tiff_head(h)) return std::pair{std::uint64_t(0), size};
    if (h[0] == 0xFF && h[1] == 0xD8) {
        // In the JPEG walk pos stands on the 0xFF of a marker, beginning just after SOI.
        std::uint64_t pos = 2;
        for (;;) {
            std::uint8_t m[4];
            if (!r.read_at(pos, m, 4)) return std::nullopt;
            if (m[0] != 0xFF) return std::nullopt;
            if (m[1] == 0xFF) {  // fill byte
                ++pos;
                continue;
            }
            const std::uint8_t marker = m[1];
            if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // EOI, SOS: no EXIF before the scan
            // TEM and the restart markers carry no length field, so only the two marker bytes are
            // stepped over.
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                pos += 2;
                continue;
            }
            // The length counts its own two bytes, so a smaller value is malformed.
            const std::uint16_t len = be16(m + 2);
            if (len < 2) return std::nullopt;
            // Eight is the length field plus the six identifier bytes. A marker at 2 with length
            // 108 gives a block at 12 of 100 bytes. An APP1 with another identifier, such as XMP,
            // is passed over and the search goes on.
            if (marker == 0xE1 && len >= 8) {
                std::uint8_t id[6];
                if (r.read_at(pos + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
                    return std::pair{pos + 10, std::uint64_t(len) - 8};
            }
            pos += 2 + std::uint64_t(len);
        }
    }
    if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
        std::uint64_t pos = 8;
        for (;;) {
            std::uint8_t c[8];
            if (!r.read_at(pos, c, 8)) return std::nullopt;
            const std::uint32_t len = be32(c);
            if (std::memcmp(c + 4, "eXIf", 4) == 0) return std::pair{pos + 8, std::uint64_t(len)};
            if (std::memcmp(c + 4, "IEND", 4) == 0) return std::nullopt;
            // A chunk is length, type, data and a 4-byte CRC, and the length counts the data
            // alone. With 13 data bytes, the chunk at 8 is followed by one at 33.
            pos += 12 + std::uint64_t(len);
        }
    }
    if (size >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) {
        std::uint64_t pos = 12;
        for (;;) {
            std::uint8_t c[8];
            if (!r.read_at(pos, c, 8)) return std::nullopt;
            const std::uint32_t len = le32(c + 4);
            if (std::memcmp(c, "EXIF", 4) == 0) {
                std::uint8_t id[6];
                // Some writers keep the JPEG "Exif\0\0" prefix inside the chunk.
                if (len >= 6 && r.read_at(pos + 8, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0)
                    return std::pair{pos + 14, std::uint64_t(len) - 6};
                return std::pair{pos + 8, std::uint64_t(len)};
            }
            // RIFF pads odd chunks to an even size without counting the pad byte: a length of 5
            // advances 8 + 5 + 1 = 14.
            pos += 8 + std::uint64_t(len) + (len & 1);
        }
    }
    return std::nullopt;
}

// Looks only at the first box's type, not its brand, so other ISO media files such as MP4 match
// too.
bool is_heif_head(ByteReader& r) {
    std::uint8_t h[8];
    return r.read_at(0, h, 8) && std::memcmp(h + 4, "ftyp", 4) == 0;
}

// The located length is what the container declares and may exceed the file, so it is cut to what
// remains; checking off first keeps that subtraction from wrapping. SubReader then makes the TIFF
// header offset 0, which the directory offsets count from.
std::optional<ExifData> read_from(ByteReader& r) {
    const auto where = locate_block(r);
    if (!where) return std::nullopt;
    auto [off, len] = *where;
    if (off > r.size()) return std::nullopt;
    len = std::min(len, r.size() - off);
    SubReader sub(r, off, len);
    return parse_tiff_reader(sub);
}

}  // namespace

// Element i of a BYTE, SHORT, LONG or LONG8 field; other types give nullopt. The data size is
// checked as well as count, so a field whose data is shorter than its count says is not read past
// its end.
std::optional<std::uint32_t> ExifField::uint_at(std::uint32_t i) const {
    const unsigned ts = type_size(type);
    if (i >= count || std::size_t(i + 1) * ts > data.size()) return std::nullopt;
    const std::uint8_t* p = data.data() + std::size_t(i) * ts;
    switch (type) {
        case 1: return p[0];
        case 3: return big_endian ? be16(p) : std::uint32_t((p[1] << 8) | p[0]);
        case 4: return big_endian ? be32(p) : le32(p);
        case 16: {
            // The high half comes first in big-endian data and last in little-endian. A LONG8 that
            // does not fit 32 bits is refused rather than cut.
            const std::uint32_t hi = big_endian ? be32(p) : le32(p + 4), lo = big_endian ? be32(p + 4) : le32(p);
            if (hi != 0) return std::nullopt;
            return lo;
        }
        default: return std::nullopt;
    }
}

// Numerator and denominator as stored, so a zero denominator comes through and the caller must
// test for it before dividing. The result is unsigned, so a signed rational with a negative part
// gives nullopt.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ExifField::rational_at(std::uint32_t i) const {
    if ((type != 5 && type != 10) || i >= count || std::size_t(i + 1) * 8 > data.size()) return std::nullopt;
    const std::uint8_t* p = data.data() + std::size_t(i) * 8;
    const std::uint32_t num = big_endian ? be32(p) : le32(p), den = big_endian ? be32(p + 4) : le32(p + 4);
    if (type == 10 && ((num | den) & 0x80000000u)) return std::nullopt;
    return std::pair{num, den};
}

// Splits ASCII data at its NULs: "a\0b\0" gives "a" and "b". Two NULs in a row give an empty
// string, and a last piece without a terminator is kept.
std::vector<std::string> ExifField::strings() const {
    std::vector<std::string> out;
    if (type != 2) return out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == 0) {
            out.emplace_back(reinterpret_cast<const char*>(data.data() + start), i - start);
            start = i + 1;
        }
    }
    if (start < data.size()) out.emplace_back(reinterpret_cast<const char*>(data.data() + start), data.size() - start);
    return out;
}

// The pointer refers into this ExifData and must not be used after it is gone; null means the tag
// was not found.
const ExifField* ExifData::get(Ifd ifd, std::uint16_t tag) const {
    auto it = fields.find({ifd, tag});
    return it == fields.end() ? nullptr : &it->second;
}

std::optional<ExifData> parse_tiff(std::span<const std::uint8_t> tiff) {
    MemoryReader r(tiff);
    return parse_tiff_reader(r);
}

// Returns a view into file, valid only as long as the caller's bytes are. The block is located and
// cut to the file's end but not parsed, and a HEIF file gives nullopt.
std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> file) {
    MemoryReader r(file);
    const auto where = locate_block(r);
    if (!where || where->first > file.size()) return std::nullopt;
    const std::uint64_t len = std::min(where->second, file.size() - where->first);
    return file.subspan(std::size_t(where->first), std::size_t(len));
}

std::optional<ExifData> read_exif(const core::LibraryPath& path) {
    FileReader r(path);
    if (!r.ok()) return std::nullopt;
    // HEIF has to be branched off before read_from, whose container search does not know it.
    if (is_heif_head(r)) {
        auto block = heic::exif_block_of_file(path);
        if (!block) return std::nullopt;
        return parse_tiff(*block);
    }
    return read_from(r);
}

std::optional<ExifData> read_exif_bytes(std::span<const std::uint8_t> bytes) {
    MemoryReader r(bytes);
    if (is_heif_head(r)) {
        auto block = heic::exif_block(bytes);
        if (!block) return std::nullopt;
        return parse_tiff(*block);
    }
    return read_from(r);
}

// Missing EXIF, a missing or unreadable tag and a value such as 0 or 9 all become 1, the upright
// orientation, so the result always lies in 1 to 8.
std::uint16_t orientation_of(const std::optional<ExifData>& exif) {
    if (!exif) return 1;
    const ExifField* f = exif->get(Ifd::Primary, 0x0112);
    if (!f) return 1;
    const auto v = f->uint_at(0);
    if (!v) return 1;
    const auto o = std::uint16_t(*v);
    return o >= 1 && o <= 8 ? o : 1;
}

std::uint16_t read_orientation(const core::LibraryPath& path) { return orientation_of(read_exif(path)); }

std::uint16_t read_orientation_bytes(std::span<const std::uint8_t> bytes) {
    return orientation_of(read_exif_bytes(bytes));
}

}  // namespace vexlo::image::meta
