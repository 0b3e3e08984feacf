// EXIF reading: finds the EXIF block in a container (JPEG, TIFF, HEIF, PNG,
// WebP) and walks the primary image's directories (IFD0, the Exif directory
// and the GPS directory) into typed fields. The thumbnail directory (IFD1) is
// never read. Every offset and count is checked against the block: a damaged
// or hostile block gives absent fields, never a crash. Plain functions and
// values; safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexlo/core/open_beneath.hpp"

namespace vexlo::image::meta {

enum class ExifType : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    Ifd = 13,
    Long8 = 16,
    SLong8 = 17,
    Ifd8 = 18,  // the last three only in BigTIFF
};

enum class Ifd : std::uint8_t { Primary, Exif, Gps };

struct ExifField {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> data;  // count values, in the block's byte order
    bool big_endian = false;

    // The i-th value of a BYTE, SHORT or LONG field (or a LONG8 that fits).
    std::optional<std::uint32_t> uint_at(std::uint32_t i) const;
    // The i-th (numerator, denominator) of a RATIONAL field, or of an
    // SRATIONAL one whose two numbers are not negative (some phones write
    // their GPS position so).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> rational_at(std::uint32_t i) const;
    // The NUL-separated strings of an ASCII field (a final NUL ends the last one).
    std::vector<std::string> strings() const;
};

struct ExifData {
    std::map<std::pair<Ifd, std::uint16_t>, ExifField> fields;

    const ExifField* get(Ifd ifd, std::uint16_t tag) const;
    bool empty() const { return fields.empty(); }
};

// Parses a TIFF structure ("II*\0" or "MM\0*" and what follows, or the
// BigTIFF form "II+\0" / "MM\0+" with 64-bit offsets).
std::optional<ExifData> parse_tiff(std::span<const std::uint8_t> tiff);

// The EXIF TIFF structure inside a container held in memory.
std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> file);

std::optional<ExifData> read_exif(const core::LibraryPath& path);
std::optional<ExifData> read_exif_bytes(std::span<const std::uint8_t> bytes);

// Orientation 1 to 8 from IFD0, else 1.
std::uint16_t orientation_of(const std::optional<ExifData>& exif);
std::uint16_t read_orientation(const core::LibraryPath& path);
std::uint16_t read_orientation_bytes(std::span<const std::uint8_t> bytes);

}  // namespace vexlo::image::meta
