/*
 * Builds a photo's metadata record from its header size and Exif fields. The path reader and the
 * bytes reader both find the size first, keeping HEIF apart from the other formats, and then pass
 * it with the Exif data to one assembling step. That step turns sizes upright, parses the date and
 * converts the GPS position. No state is kept between calls, and a part that can't be read leaves
 * its field at the default instead of failing the whole read.
 */
#include "vexlo/image/photo_meta.hpp"

#include <cmath>

#include "byte_reader.hpp"
#include "codecs.hpp"
#include "exif_internal.hpp"
#include "text_util.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/heic.hpp"

namespace vexlo::image::meta {

bool is_jpeg(const std::string& path) { return decode::is_jpeg(path); }
bool is_heif(const std::string& path) { return decode::is_heif(path); }

namespace {

std::optional<Dims> file_header_dimensions(const core::LibraryPath& path, decode::Format fmt) {
    // A TIFF's directory may lie anywhere in the file, so it needs the reader itself and not a
    // fixed head. JPEG likewise gets the open descriptor and the file size. Other formats are
    // judged by their first 4096 bytes, or fewer when the file is shorter.
    if (fmt == decode::Format::Tiff) {
        detail::FileReader r(path);
        if (!r.ok()) return std::nullopt;
        return detail::tiff_dimensions(r);
    }
    detail::FileReader r(path);
    if (!r.ok()) return std::nullopt;
    if (fmt == decode::Format::Jpeg) return codec::jpeg_dimensions(codec::JpegInput{{}, r.fd(), r.size()});
    std::vector<std::uint8_t> head;
    if (!r.read_vec(0, std::size_t(std::min<std::uint64_t>(r.size(), 4096)), head)) return std::nullopt;
    return decode::header_dimensions(head, fmt);
}

// UTF-8 continuation bytes have the form 10xxxxxx, and any other byte starts a character. The end
// counts as a boundary, which a date of exactly 19 bytes needs for its last slice.
bool char_boundary(std::string_view s, std::size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Accepts one optional sign and then digits only; an empty text or a lone sign gives none.
// Overflow isn't checked, so the text must stay short: the date slices have at most four bytes.
std::optional<std::int64_t> parse_signed(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return neg ? -v : v;
}

}  // namespace

// Only fields of Exif type 2 (ASCII) count, and only their first string. NUL padding is stripped
// before trimming, and a text with nothing left gives none, so callers can treat a blank field as
// a missing one.
std::optional<std::string> ascii(const ExifData& exif, Ifd ifd, std::uint16_t tag) {
    const ExifField* f = exif.get(ifd, tag);
    if (!f || f->type != 2) return std::nullopt;
    const auto strings = f->strings();
    if (strings.empty()) return std::nullopt;
    std::string text = core::lossy_utf8(strings.front());
    std::string_view v = text;
    while (!v.empty() && v.front() == '\0') v.remove_prefix(1);
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    v = detail::trim(v);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

// Types 5 and 10 are unsigned and signed rationals, read as degrees, minutes and seconds. The
// hemisphere letter is required, as it gives the sign: 48, 30, 0 with "S" becomes -(48 + 30/60 +
// 0/3600) = -48.5.
std::optional<double> gps_coord(const ExifData& exif, std::uint16_t value_tag, std::uint16_t ref_tag) {
    const ExifField* f = exif.get(Ifd::Gps, value_tag);
    if (!f || (f->type != 5 && f->type != 10) || f->count < 3) return std::nullopt;
    auto ref = ascii(exif, Ifd::Gps, ref_tag);
    if (!ref) return std::nullopt;
    std::string r(detail::trim(*ref));
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    double sign;
    if (r == "N" || r == "E") {
        sign = 1;
    } else if (r == "S" || r == "W") {
        sign = -1;
    } else {
        return std::nullopt;
    }
    double parts[3];
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto q = f->rational_at(i);
        if (!q) return std::nullopt;
        parts[i] = double(q->first) / double(q->second);
    }
    const double v = sign * (parts[0] + parts[1] / 60.0 + parts[2] / 3600.0);
    // A zero denominator in the floating-point division gives infinity or NaN, which ends here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March so that the leap
// day comes last, and 400-year eras of 146097 days keep the arithmetic exact. For 1970-01-01, y
// becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Slices the fixed layout "YYYY:MM:DD HH:MM:SS". The separators aren't checked and text after byte
// 19 is ignored. The result is in seconds with no time zone applied.
std::optional<std::int64_t> parse_exif_datetime(std::string_view text) {
    const std::string_view s = detail::trim(text);
    if (s.size() < 19) return std::nullopt;
    static constexpr std::size_t kSlices[6][2] = {{0, 4}, {5, 7}, {8, 10}, {11, 13}, {14, 16}, {17, 19}};
    std::int64_t v[6];
    for (int i = 0; i < 6; ++i) {
        const auto [a, b] = kSlices[i];
        if (!char_boundary(s, a) || !char_boundary(s, b)) return std::nullopt;
        const auto n = parse_signed(s.substr(a, b - a));
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    // Second 60 admits a leap second, which runs on into the next minute. Signed slices such as
    // "-5" parse as numbers and are turned away here.
    if (v[0] < 1 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59 ||
        v[5] < 0 || v[5] > 60)
        return std::nullopt;
    return days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

std::optional<Dims> bytes_dimensions(std::span<const std::uint8_t> bytes) {
    const auto fmt = decode::guess_format(bytes);
    if (!fmt) return std::nullopt;
    return decode::header_dimensions(bytes, *fmt);
}

core::PhotoMeta assemble(bool heif, std::optional<Dims> heif_dims, std::optional<Dims> other_dims,
                         const std::optional<ExifData>& exif) {
    core::PhotoMeta m;
    m.kind = core::MediaKind::Photo;
    if (heif) {
        if (heif_dims) m.width = heif_dims->first, m.height = heif_dims->second;
    } else if (other_dims) {
        // Orientations 5 to 8 include a quarter turn, so a stored 4000 x 3000 with orientation 6
        // is reported as 3000 x 4000. HEIF sizes are taken as they come, without this swap.
        const bool swap = exif && orientation_of(exif) >= 5;
        m.width = swap ? other_dims->second : other_dims->first;
        m.height = swap ? other_dims->first : other_dims->second;
    }
    if (!exif) return m;
    // DateTimeOriginal goes before the plain DateTime. The choice rests on the text being present,
    // not on its parsing.
    if (auto original = ascii(*exif, Ifd::Exif, 0x9003)) {
        m.taken_at = parse_exif_datetime(*original);
    } else if (auto plain = ascii(*exif, Ifd::Primary, 0x0132)) {
        m.taken_at = parse_exif_datetime(*plain);
    }
    m.camera = ascii(*exif, Ifd::Primary, 0x0110);
    const auto lat = gps_coord(*exif, 2, 1), lon = gps_coord(*exif, 4, 3);
    // Both coordinates are stored or neither. Exactly 0, 0 is treated as no position.
    if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180 && !(*lat == 0 && *lon == 0)) {
        m.gps_lat = lat;
        m.gps_lon = lon;
    }
    return m;
}

core::PhotoMeta read_meta(const core::LibraryPath& path) {
    const bool heif = is_heif(path.path);
    std::optional<Dims> heif_dims, dims;
    if (heif) {
        heif_dims = heic::dimensions(path);
    } else {
        if (is_jpeg(path.path)) dims = file_header_dimensions(path, decode::Format::Jpeg);
        // Reached with a size already only when the JPEG reader succeeded; otherwise the extension
        // picks the format to try.
        if (!dims) {
            if (const auto fmt = decode::format_from_extension(path.path)) dims = file_header_dimensions(path, *fmt);
        }
    }
    return assemble(heif, heif_dims, dims, read_exif(path));
}

// The path still matters here: it decides the format branch, and a HEIF size is read through it
// rather than from `bytes`.
core::PhotoMeta read_meta_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    const bool heif = is_heif(path);
    std::optional<Dims> heif_dims, dims;
    if (heif) {
        heif_dims = heic::dimensions(path);
    } else {
        if (is_jpeg(path)) dims = codec::jpeg_dimensions(codec::JpegInput{bytes, -1});
        if (!dims) dims = bytes_dimensions(bytes);
    }
    return assemble(heif, heif_dims, dims, read_exif_bytes(bytes));
}

}  // namespace vexlo::image::meta
