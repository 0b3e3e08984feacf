/*
 * Checks JPEG frames and posters, names and stores them, and adds EXIF data to a frame. For EXIF,
 * the capture details become directory entries, these are laid out as a little-endian TIFF block,
 * and the block is spliced into the JPEG as an APP1 segment. Directory sizes are computed before
 * any bytes are written, so the size helpers and the writer must follow the same layout rules.
 * Frames and posters share one JPEG check with different limits. The saving functions do not
 * validate, so callers have to run the check first.
 */
#include "vexlo/image/frames.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "codecs.hpp"
#include "file_util.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::image::frames {

namespace {

constexpr std::size_t kMaxFrameBytes = 40u << 20;
constexpr std::uint32_t kMaxFrameSide = 16384;
// This bound is exclusive, unlike the one for frames: a poster of exactly 2 MiB is refused, while
// a frame of exactly 40 MiB passes.
constexpr std::size_t kMaxPosterBytes = 2u << 20;
constexpr std::uint32_t kMaxPosterSide = 512;
// A JPEG segment's length field is 16 bits and counts itself and "Exif\0\0".
constexpr std::size_t kMaxTiffInSegment = 65535 - 8;

// Low byte first, to agree with the "II" header that exif_tiff writes.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Bytes that values take outside their entries: those over 4 bytes, each padded to an even length,
// so 7 bytes take 8. It must match ifd_bytes exactly, or the directory offsets computed in
// exif_tiff would point to the wrong place.
std::size_t area_size(const std::vector<Entry>& entries) {
    std::size_t n = 0;
    for (const auto& e : entries)
        if (e.value.size() > 4) n += e.value.size() + (e.value.size() & 1);
    return n;
}

// Entry count (2), 12 per entry, next-directory link (4), then the value area. Two 20-byte dates
// and one 4-byte text give 2 + 36 + 4 + 40 = 82.
std::size_t ifd_size(const std::vector<Entry>& entries) { return 2 + 12 * entries.size() + 4 + area_size(entries); }

Entry long_entry(std::uint16_t tag, std::uint32_t v) {
    Entry e{{}, 1, tag, 4};
    put32(e.value, v);
    return e;
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01, so a leap day falls at the end of its year, in eras of 400 years or
    // 146097 days. The adjustment for negative z makes the division round down. Day 0 gives era 4,
    // year of era 369, day of year 306 and month index 10: 1 January, and the final step moves
    // 1969 on to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Returns nullopt when the image is acceptable and otherwise the caller's text for the first test
// that failed. The signature is tested first, so data that is plainly not JPEG never reaches the
// decoder.
std::optional<std::string> check_jpeg(std::span<const std::uint8_t> b, const char* not_jpeg, const char* unreadable,
                                      const char* out_of_range, std::uint32_t max_side) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return not_jpeg;
    const auto dims = codec::jpeg_dimensions(codec::JpegInput{b, -1});
    if (!dims) return unreadable;
    if (dims->first < 1 || dims->first > max_side || dims->second < 1 || dims->second > max_side) return out_of_range;
    return std::nullopt;
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
std::string cut_utf8(const std::string& s, std::size_t n) {
    // The walk back below reads s[n], which is valid only because n is now less than the size.
    // Cutting "é" (C3 A9) to one byte finds a continuation byte at 1 and yields an empty string.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

// nullopt means the frame is accepted; a text is the reason for refusal.
std::optional<std::string> validate_frame(std::span<const std::uint8_t> jpeg) {
    if (jpeg.empty() || jpeg.size() > kMaxFrameBytes) return "the frame has an unreasonable size";
    return check_jpeg(jpeg, "the frame is not a JPEG", "the frame is not a readable JPEG",
                      "the frame's dimensions are out of range", kMaxFrameSide);
}

// Appends the position in the video to the name: 3723045 ms gives "-1h02m03.045s" and 65000 ms
// gives "-1m5s". Minutes and seconds are zero-padded only when hours are shown, and the fraction
// appears only when it is not zero.
std::string frame_stem(const std::string& name, std::uint64_t ms) {
    const std::uint64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    char frac[8] = "";
    if (f != 0) std::snprintf(frac, sizeof frac, ".%03u", unsigned(f));
    char buf[96];
    if (ms >= 3600000) {
        std::snprintf(buf, sizeof buf, "-%lluh%02um%02u%ss", static_cast<unsigned long long>(h), unsigned(m),
                      unsigned(s), frac);
    } else {
        std::snprintf(buf, sizeof buf, "-%um%u%ss", unsigned(m), unsigned(s), frac);
    }
    return name + buf;
}

// Stores the frame as "stem.ext", or "stem (2).ext" up to "stem (999).ext" when names are taken,
// and returns the path used. The folder must exist already, as it is not created here.
core::Result<std::string> save_unique(const std::string& folder, const std::string& stem, const std::string& ext,
                                      std::span<const std::uint8_t> bytes) {
    namespace fs = std::filesystem;
    const auto name_of = [&](int n) {
        return n == 1 ? stem + "." + ext : stem + " (" + std::to_string(n) + ")." + ext;
    };
    // The frame becomes a photo of the library: whole and on the disk before it has its name.
    auto part = detail::open_temp((fs::path(folder) / name_of(1)).string(), false);
    if (!part) return core::fail(part.error());
    if (auto w = part->write(bytes); !w) return core::fail(core::VexloError::from_errno(w.error()));
    // The bytes are written once; each round only tries to give the same part file another name.
    // Replace::Never leaves existing files untouched, and an error other than EEXIST stops the
    // search.
    for (int n = 1; n <= 999; ++n) {
        auto named = part->commit(name_of(n), core::PartFile::Replace::Never);
        if (named) return (fs::path(folder) / name_of(n)).string();
        if (named.error() != EEXIST) return core::fail(core::VexloError::from_errno(named.error()));
    }
    return core::fail(core::VexloError::io("too many frames with this name"));
}

// TIFF counts the terminating NUL of a text, hence size + 1 and the zero byte added to the value.
Entry ascii(std::uint16_t tag, const std::string& text) {
    Entry e{std::vector<std::uint8_t>(text.begin(), text.end()), std::uint32_t(text.size() + 1), tag, 2};
    e.value.push_back(0);
    return e;
}

// Writes an angle as three unsigned rationals: degrees, minutes and seconds in 1/10000. The sign
// is dropped, as the N/S or E/W entry carries it. For 48.8584 this gives 48/1, 51/1 and
// 302400/10000. A value that is not finite becomes 0 and a large one is held to 360, so the casts
// to 32 bits stay in range.
Entry dms(std::uint16_t tag, double x) {
    const double a = std::isfinite(x) ? std::min(std::abs(x), 360.0) : 0.0;
    const double deg = std::floor(a);
    const double min = std::floor((a - deg) * 60);
    const double sec = std::round(((a - deg) * 60 - min) * 60 * 10000);
    Entry e{{}, 3, tag, 5};
    for (auto [num, den] : {std::pair{deg, 1u}, std::pair{min, 1u}, std::pair{sec, 10000u}}) {
        put32(e.value, std::uint32_t(num));
        put32(e.value, den);
    }
    return e;
}

// Lays out one directory that will sit at offset, counted from the TIFF header; the value offsets
// are correct only at that place. Entries are sorted because TIFF requires ascending tags, so
// callers may add them in any order.
std::vector<std::uint8_t> ifd_bytes(std::vector<Entry> entries, std::uint32_t offset) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<std::uint8_t> out, area;
    put16(out, std::uint16_t(entries.size()));
    // The value area follows the count, the entries and the next-directory link: with one entry at
    // offset 8 it starts at 8 + 2 + 12 + 4 = 26.
    const std::uint32_t area_start = offset + 2 + 12 * std::uint32_t(entries.size()) + 4;
    for (const auto& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.value.size() <= 4) {
            out.insert(out.end(), e.value.begin(), e.value.end());
            // A short value stands at the front of its 4-byte slot, with zeros after it.
            out.insert(out.end(), 4 - e.value.size(), 0);
        } else {
            put32(out, area_start + std::uint32_t(area.size()));
            area.insert(area.end(), e.value.begin(), e.value.end());
            if (area.size() & 1) area.push_back(0);
        }
    }
    // A zero link says that no directory follows.
    put32(out, 0);
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

// Builds the whole block from whichever details are present, and gives nullopt when there are
// none. The order is header, first directory, Exif, then GPS, each directly after the one before.
std::optional<std::vector<std::uint8_t>> exif_tiff(const FrameInfo& info) {
    std::vector<Entry> ifd0, exif, gps;
    std::int64_t t = 0;
    // The frame's time is the start time plus its whole seconds into the video. If that sum
    // overflows, the date entries are left out and the rest is still written.
    if (info.taken && !__builtin_add_overflow(*info.taken, std::int64_t(info.ms / 1000), &t)) {
        // Rounds down for times before 1970, so the seconds stay within 0 to 86399. For t = -1 the
        // day is -1 and secs is 86399, which is 23:59:59 on 31 December 1969.
        const std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
        const std::int64_t secs = t - days * 86400;
        std::int64_t y;
        unsigned mo, d;
        civil_from_days(days, y, mo, d);
        char when[48];
        std::snprintf(when, sizeof when, "%04lld:%02u:%02u %02u:%02u:%02u", static_cast<long long>(y), mo, d,
                      unsigned(secs / 3600), unsigned(secs / 60 % 60), unsigned(secs % 60));
        char sub[8];
        std::snprintf(sub, sizeof sub, "%03u", unsigned(info.ms % 1000));
        exif.push_back(ascii(0x9003, when));
        exif.push_back(ascii(0x9004, when));
        exif.push_back(ascii(0x9291, sub));
    }
    if (info.gps) {
        gps.push_back(Entry{{2, 2, 0, 0}, 4, 0, 1});
        gps.push_back(ascii(1, info.gps->first < 0 ? "S" : "N"));
        gps.push_back(dms(2, info.gps->first));
        gps.push_back(ascii(3, info.gps->second < 0 ? "W" : "E"));
        gps.push_back(dms(4, info.gps->second));
    }
    if (info.model && !info.model->empty()) ifd0.push_back(ascii(0x0110, *info.model));
    if (ifd0.empty() && exif.empty() && gps.empty()) return std::nullopt;
    // The pointer entries need the offsets j and k, which depend on the size of the first
    // directory, so they are counted before they exist. Their values fit in the entry and add
    // nothing to the value area.
    const std::size_t pointers = (exif.empty() ? 0 : 1) + (gps.empty() ? 0 : 1);
    const std::size_t ifd0_size = 2 + 12 * (ifd0.size() + pointers) + 4 + area_size(ifd0);
    const auto j = std::uint32_t(8 + ifd0_size);
    // GPS takes Exif's place when there is no Exif. With date and GPS but no model, the first
    // directory takes 30 bytes, so j is 38 and, with 82 bytes of Exif, k is 120.
    const auto k = exif.empty() ? j : std::uint32_t(j + ifd_size(exif));
    if (!exif.empty()) ifd0.push_back(long_entry(0x8769, j));
    if (!gps.empty()) ifd0.push_back(long_entry(0x8825, k));
    std::vector<std::uint8_t> out = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    auto append = [&](const std::vector<std::uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); };
    append(ifd_bytes(ifd0, 8));
    if (!exif.empty()) append(ifd_bytes(exif, j));
    if (!gps.empty()) append(ifd_bytes(gps, k));
    return out;
}

// Returns the JPEG with the block added, or an unchanged copy when there is nothing to write or
// the block cannot be made to fit.
std::vector<std::uint8_t> with_exif(std::span<const std::uint8_t> jpeg, const FrameInfo& info) {
    auto tiff = exif_tiff(info);
    // A segment longer than its 16-bit length field would corrupt the JPEG:
    // shorten the model text (the one field of open length) until it fits.
    if (tiff && tiff->size() > kMaxTiffInSegment && info.model) {
        FrameInfo shorter = info;
        // The extra 2 covers the padding to an even length, which can give back a byte of what was
        // cut. A block of 65600 bytes is 73 over the limit, so the model loses 75 bytes, or a few
        // more to end on a whole character. A model cut to nothing is left out entirely.
        const std::size_t excess = tiff->size() - kMaxTiffInSegment;
        shorter.model = cut_utf8(*info.model, info.model->size() > excess + 2 ? info.model->size() - excess - 2 : 0);
        tiff = exif_tiff(shorter);
    }
    if (!tiff || tiff->size() > kMaxTiffInSegment) return {jpeg.begin(), jpeg.end()};
    std::vector<std::uint8_t> payload{'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff->begin(), tiff->end());
    return insert_app1(jpeg, payload);
}

// Payloads up to 65533 bytes fit, since the length field adds its own 2 to reach 65535. A larger
// payload, or data that does not start with SOI, gives an unchanged copy. Segments already present
// are kept, and an older APP1 ends up behind the new one.
std::vector<std::uint8_t> insert_app1(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> payload) {
    if (payload.size() > 65533 || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {jpeg.begin(), jpeg.end()};
    std::size_t point = 2;
    // JFIF expects its APP0 directly after SOI, so the new segment goes behind it. An APP0 length
    // of 16 gives point 20: two bytes of SOI, two of marker and the 16.
    if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) point = (std::size_t(jpeg[4]) << 8 | jpeg[5]) + 4;
    // An APP0 length that runs past the data would make the copies below leave the buffer.
    if (point > jpeg.size()) return {jpeg.begin(), jpeg.end()};
    std::vector<std::uint8_t> out;
    out.reserve(jpeg.size() + payload.size() + 4);
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + std::ptrdiff_t(point));
    const std::size_t len = payload.size() + 2;
    const std::uint8_t head[] = {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len)};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(point), jpeg.end());
    return out;
}

}  // namespace vexlo::image::frames

namespace vexlo::image::posters {

std::optional<std::string> validate_poster(std::span<const std::uint8_t> jpeg) {
    // An empty body is refused for its size, as a frame is.
    if (jpeg.empty() || jpeg.size() >= frames::kMaxPosterBytes) return "poster has an unreasonable size";
    return frames::check_jpeg(jpeg, "poster is not a JPEG", "poster is not a readable JPEG",
                              "poster dimensions are out of range", frames::kMaxPosterSide);
}

// Modification time and size are part of the name, so a changed video gets a new path and its old
// poster no longer matches. Id 5, time 100 and size 2048 give "5-100-2048.jpg".
std::string poster_path(const std::string& folder, std::int64_t id, std::int64_t mtime, std::int64_t size) {
    return (std::filesystem::path(folder) /
            (std::to_string(id) + "-" + std::to_string(mtime) + "-" + std::to_string(size) + ".jpg"))
        .string();
}

// Creates the poster folder when it is missing and replaces an existing poster in one step, so a
// reader sees the old or the new one and not a half-written file.
core::Status save_poster(const std::string& path, std::span<const std::uint8_t> bytes) {
    return files::write_file(path, bytes);
}

}  // namespace vexlo::image::posters
