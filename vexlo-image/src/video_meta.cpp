/*
 * Fills a PhotoMeta record for a video from two sources: the boxes of its movie box, parsed here
 * byte by byte, and the tags and streams libav reports. read_video_meta loads the movie box,
 * splits it with children, and takes length and displayed size from there first. Libav's dates
 * then replace the movie header's, and its other values fill gaps. Position and camera fall back
 * to boxes that phones and action cameras write. Boxes are views into one buffer, so that buffer
 * has to outlive them.
 */
#include "vexlo/image/video_meta.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "byte_reader.hpp"
#include "libav_util.hpp"
#include "text_util.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/photo_meta.hpp"

namespace vexlo::image::video_meta {

using detail::be16;
using detail::be32;
using detail::be64;

namespace {

// The body is read into memory whole, so a larger movie box is treated as absent.
constexpr std::uint64_t kMaxMoovBytes = 64ull << 20;
// Movie headers count seconds from 1904, Unix time from 1970: 24107 days of 86400 seconds lie
// between.
constexpr std::int64_t kMac1904 = 2082844800;

// The body of the top-level movie box, or absent.
std::optional<std::vector<std::uint8_t>> find_moov(const core::LibraryPath& path) {
    detail::FileReader r(path);
    if (!r.ok()) return std::nullopt;
    const std::uint64_t len = r.size();
    std::uint64_t off = 0;
    // Goes from box header to box header by offset, so media data ahead of the movie box is
    // skipped unread.
    while (off + 8 <= len) {
        std::uint8_t h[16];
        // Sixteen bytes cover the long header form too. Close to the end of the file fewer are
        // left, and eight still make a plain header.
        const std::size_t got = std::size_t(std::min<std::uint64_t>(16, len - off));
        if (!r.read_at(off, h, got) || got < 8) return std::nullopt;
        std::uint64_t size = be32(h);
        std::uint64_t header = 8;
        // A size of 1 means that a 64-bit size follows the type. If those bytes are cut off, size
        // stays 1 and the check against header below ends the search.
        if (size == 1) {
            if (got >= 16) {
                size = be64(h + 8);
                header = 16;
            }
        } else if (size == 0) {
            // Size 0 marks a box that runs to the end of the file.
            size = len - off;
        }
        // A 64-bit size near the maximum can wrap the sum to a small number, which the length
        // check below would let through.
        if (off + size < off) return std::nullopt;
        // A size below its own header would make the subtraction below wrap. Refusing it also
        // means that off grows by at least 8 a turn, so the loop ends.
        if (size < header || off + size > len) return std::nullopt;
        if (std::memcmp(h + 4, "moov", 4) == 0) {
            // Tested before the read, so a huge stated size allocates nothing.
            if (size - header > kMaxMoovBytes) return std::nullopt;
            std::vector<std::uint8_t> body;
            if (!r.read_vec(off + header, std::size_t(size - header), body)) return std::nullopt;
            return body;
        }
        off += size;
    }
    return std::nullopt;
}

// The result points into the vector, so the vector must stay alive and unchanged while it is used.
// With duplicates the first box wins; null means there is none.
const Box* first_of(const std::vector<Box>& boxes, const char* type) {
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// Exactly 0, 0 counts as no position. A zero in one coordinate alone is accepted.
bool valid_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180 &&
           !(lat == 0 && lon == 0);
}

std::optional<double> parse_double(std::string_view s) {
    // A location has digits only: no hexadecimal, "inf" or "nan".
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
            return std::nullopt;
    // charconv reads a point whatever locale the desktop set; it takes no leading '+'.
    if (s.starts_with('+')) {
        // After the plus is dropped, a second sign has to be refused here, or "+-5" would be read
        // as -5.
        s.remove_prefix(1);
        if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up: "1.2.3" stops at the second point and is refused. An empty
    // text, or a lone plus, fails with an error code.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Splits a body into its sibling boxes without descending into them. The result views the input
// bytes and copies none but the type. A malformed size ends the walk, and the boxes found before
// it are still returned.
std::vector<Box> children(std::span<const std::uint8_t> body) {
    std::vector<Box> out;
    std::size_t pos = 0;
    const std::size_t n = body.size();
    while (pos + 8 <= n) {
        const std::uint64_t size = be32(body.data() + pos);
        std::string type(reinterpret_cast<const char*>(body.data() + pos + 4), 4);
        std::size_t header = 8;
        std::size_t end;
        if (size == 0) {
            end = n;
        } else if (size == 1) {
            // If fewer than 16 bytes remain, end becomes n, which is less than pos + header, so
            // the check below stops the walk.
            header = 16;
            if (pos + 16 <= n) {
                const std::uint64_t big = be64(body.data() + pos + 8);
                if (pos + big < pos || pos + big > n) break;
                end = std::size_t(pos + big);
            } else {
                end = n;
            }
        } else {
            if (pos + size > n) break;
            end = std::size_t(pos + size);
        }
        // Catches sizes 2 to 7 and long sizes under 16, whose body length would wrap below zero.
        if (end < pos + header) break;
        out.push_back({std::move(type), body.subspan(pos + header, end - pos - header)});
        pos = end;
    }
    return out;
}

// Joins the two halves of a metadata box: "keys" lists the names and "ilst" holds values that
// refer to them by number. Pairs come out in "ilst" order, duplicates included; if either half is
// missing the result is empty.
std::vector<std::pair<std::string, std::string>> mdta_values(std::span<const std::uint8_t> meta) {
    std::vector<std::pair<std::string, std::string>> out;
    // Some files put four bytes of version and flags before the child boxes, others do not. With
    // them the first child's type lies at offset 8 instead of 4, so finding "hdlr" there means
    // four bytes must be skipped.
    if (meta.size() > 11 && std::memcmp(meta.data() + 8, "hdlr", 4) == 0) meta = meta.subspan(4);
    const auto kids = children(meta);
    const Box* keys = first_of(kids, "keys");
    const Box* ilst = first_of(kids, "ilst");
    if (!keys || !ilst) return out;
    std::vector<std::string> names;
    // The list starts after version, flags and an entry count. The count is not used; the walk is
    // bounded by the body itself.
    for (std::size_t p = 8; p + 8 <= keys->body.size();) {
        const std::uint32_t size = be32(keys->body.data() + p);
        // An entry's size includes its own 8 header bytes. A smaller one would wrap size - 8, and
        // a zero would keep p in place for good.
        if (size < 8 || p + size > keys->body.size()) break;
        names.push_back(
            core::lossy_utf8(std::string_view(reinterpret_cast<const char*>(keys->body.data() + p + 8), size - 8)));
        p += size;
    }
    for (const auto& item : children(ilst->body)) {
        // Here the four type bytes are not letters but a big-endian number counted from 1: 00 00
        // 00 02 picks names[1].
        const std::uint32_t index = be32(reinterpret_cast<const std::uint8_t*>(item.type.data()));
        if (index == 0 || index > names.size()) continue;
        const auto parts = children(item.body);
        const Box* data = first_of(parts, "data");
        // Eight bytes of type and locale precede the value. A body of exactly 8 gives an empty
        // value, which is kept.
        if (!data || data->body.size() <= 7) continue;
        out.emplace_back(names[index - 1],
                         core::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data->body.data() + 8),
                                                           data->body.size() - 8)));
    }
    return out;
}

// Splits the text at its signs. In "+48.8566+002.3522+035.0/" they stand at 0, 8 and 17, so
// latitude is characters 0 to 7, longitude 8 to 16, and the altitude is dropped. The range is not
// checked here; callers use valid_position.
std::optional<std::pair<double, double>> parse_iso6709(std::string_view text) {
    std::string_view t = detail::trim(text);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    std::vector<std::size_t> signs;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == '+' || t[i] == '-') signs.push_back(i);
    if (signs.size() < 2 || signs[0] != 0) return std::nullopt;
    const auto lat = parse_double(t.substr(0, signs[1]));
    const std::size_t lon_end = signs.size() > 2 ? signs[2] : t.size();
    const auto lon = parse_double(t.substr(signs[1], lon_end - signs[1]));
    if (!lat || !lon) return std::nullopt;
    return std::pair{*lat, *lon};
}

// Collects the pairs of every "meta" box before searching, so model and manufacturer may come from
// different boxes. The first pair with a key wins. Without a model there is no answer, even if the
// manufacturer is known.
std::optional<std::string> android_camera(const std::vector<Box>& moov_children) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& b : moov_children)
        if (b.type == "meta")
            for (auto& kv : mdta_values(b.body)) pairs.push_back(std::move(kv));
    auto value_of = [&](const char* key) -> std::optional<std::string> {
        for (const auto& [k, v] : pairs)
            if (k == key) return std::string(detail::trim(v));
        return std::nullopt;
    };
    const auto model = value_of("com.android.model");
    if (!model || model->empty()) return std::nullopt;
    const auto maker = value_of("com.android.manufacturer");
    if (!maker || maker->empty()) return model;
    // Changes ASCII letters only, so the comparison does not depend on the locale.
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    // Avoids saying the maker twice: "Acme" with "ACME X1" gives "ACME X1", while "Acme" with "X1"
    // gives "Acme X1".
    if (lower(*model).starts_with(lower(*maker))) return model;
    return *maker + " " + *model;
}

namespace {

// The text of the first "MINF" (model) entry of a GPMF stream: records of a
// four-character key, a type byte ('c' text, 0 nested records), a size byte and
// a 16-bit count, whose data is padded to four bytes.
std::optional<std::string> gpmf_model(std::span<const std::uint8_t> data, int depth = 0) {
    for (std::size_t pos = 0; pos + 8 <= data.size();) {
        const std::uint8_t type = data[pos + 4];
        const std::size_t length = std::size_t(data[pos + 5]) * be16(data.data() + pos + 6);
        const std::size_t rest = data.size() - pos - 8;
        // A record that overruns its container ends the search at this level. If the level is
        // nested, the caller goes on with its own next record.
        if (length > rest) return std::nullopt;
        const auto body = data.subspan(pos + 8, length);
        // The limit stops deeply nested input from exhausting the stack. At depth 4 a nested
        // record matches neither branch and is stepped over.
        if (type == 0 && depth < 4) {
            if (auto inner = gpmf_model(body, depth + 1)) return inner;
        } else if (type == 'c' && std::memcmp(data.data() + pos, "MINF", 4) == 0) {
            std::string text(reinterpret_cast<const char*>(body.data()), body.size());
            // Text may be filled up with zero bytes, so it is cut at the first one before
            // trimming.
            text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
            text = std::string(detail::trim(text));
            if (!text.empty() && core::valid_utf8(text)) return text;
        }
        // A length of 5 advances by 8 header bytes plus 8. The minimum covers a last record whose
        // padding is missing, keeping pos within the data.
        pos += 8 + std::min((length + 3) & ~std::size_t(3), rest);
    }
    return std::nullopt;
}

}  // namespace

// Tries the model text in the "GPMF" stream first and the firmware name second. A firmware text
// starting "HD5." becomes "GoPro HERO5".
std::optional<std::string> gopro_camera(const std::vector<Box>& moov_children) {
    const Box* udta = first_of(moov_children, "udta");
    if (!udta) return std::nullopt;
    const auto parts = children(udta->body);
    std::optional<std::string> model;
    if (const Box* gpmf = first_of(parts, "GPMF")) model = gpmf_model(gpmf->body);
    // Older cameras name only their firmware, "HD5.02…": the digit is the HERO generation.
    if (const Box* firm = first_of(parts, "FIRM"); !model && firm && firm->body.size() >= 4) {
        const auto& b = firm->body;
        if (b[0] == 'H' && b[1] == 'D' && b[2] >= '3' && b[2] <= '9' && b[3] == '.')
            model = std::string("HERO") + char(b[2]);
    }
    if (!model) return std::nullopt;
    std::string lower = *model;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The prefix is added just when the model lacks it in any letter case; the model's own
    // spelling is kept.
    return lower.starts_with("gopro") ? *model : "GoPro " + *model;
}

// Keeps the clock reading and the zone apart, so that callers can tell a stated local time from
// plain UTC. "2021-06-01T12:00:00+02:00" gives the reading for 12:00 and an offset of 7200.
std::optional<IsoDateTime> parse_iso_parts(std::string_view text) {
    const std::string_view s = detail::trim(text);
    if (s.size() < 19) return std::nullopt;
    const auto base = meta::parse_exif_datetime(s.substr(0, 19));
    if (!base || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ')) return std::nullopt;
    std::string_view rest = s.substr(19);
    // Fractions of a second are dropped, whatever their number of digits.
    if (!rest.empty() && rest[0] == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
    }
    // "Z" and a missing zone both leave the offset empty, so neither counts as a local time later
    // on.
    if (rest.empty() || rest == "Z") return IsoDateTime{*base, std::nullopt};
    if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
    const int sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
    std::string digits;
    for (char c : rest) {
        if (c == ':') continue;
        if (c < '0' || c > '9') return std::nullopt;
        digits += c;
    }
    // Colons were skipped, so "+02:00", "+0200" and "+02" agree. The sign covers hours and
    // minutes: "-05:30" is -19800 seconds.
    if (digits.size() != 4 && digits.size() != 2) return std::nullopt;
    const int hh = std::stoi(digits.substr(0, 2));
    const int mm = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
    if (hh > 23 || mm > 59) return std::nullopt;
    return IsoDateTime{*base, sign * (hh * 3600 + mm * 60)};
}

// Local time minus its offset is UTC: 12:00 at +7200 gives 10:00. A text without a zone is taken
// as UTC already.
std::optional<std::int64_t> parse_iso_datetime(std::string_view text) {
    const auto t = parse_iso_parts(text);
    if (!t) return std::nullopt;
    return t->wall_clock - t->offset.value_or(0);
}

std::optional<ReaderInfo> read_with_libav(const core::LibraryPath& path) {
    const detail::Media ctx = detail::open_media(path);
    if (!ctx) return std::nullopt;
    ReaderInfo info;
    // With no flags set, av_dict_get matches the whole key but ignores letter case. The value is
    // copied because the dictionary belongs to the context.
    auto tag = [&](const char* key) -> std::optional<std::string> {
        const AVDictionaryEntry* e = av_dict_get(ctx->metadata, key, nullptr, 0);
        if (!e || !e->value) return std::nullopt;
        return std::string(e->value);
    };
    if (auto m = tag("com.apple.quicktime.model")) {
        if (!m->empty()) info.model = core::lossy_utf8(*m);
    }
    if (auto d = tag("com.apple.quicktime.creationdate")) {
        if (auto t = parse_iso_parts(*d)) {
            info.created = t->wall_clock - t->offset.value_or(0);
            // Filled just when a zone was stated, as a bare time could be UTC. A date that does
            // not parse leaves created empty, and the next tag is tried.
            if (t->offset) info.local = t->wall_clock;
        }
    }
    // The file's own date (the "\xA9day" item, often with the zone it was taken in)
    // before the movie header's, which cameras fill from a clock of their own.
    if (!info.created) {
        if (auto d = tag("date")) {
            if (auto t = parse_iso_parts(*d)) {
                info.created = t->wall_clock - t->offset.value_or(0);
                if (t->offset) info.local = t->wall_clock;
            }
        }
    }
    if (!info.created) {
        if (auto d = tag("creation_time")) info.created = parse_iso_datetime(*d);
    }
    auto video_stream = [&]() -> std::optional<int> {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters* par = ctx->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0) return int(i);
        }
        return std::nullopt;
    };
    // A raw stream has no header to state its size or length: libav probes
    // its first packets for the size and reads it through for the length.
    auto found = video_stream();
    if (!found && avformat_find_stream_info(ctx.get(), nullptr) >= 0) found = video_stream();
    if (found) {
        const AVCodecParameters* par = ctx->streams[*found]->codecpar;
        info.width = std::uint32_t(par->width);
        info.height = std::uint32_t(par->height);
    }
    info.duration_ms = detail::stated_ms(ctx.get(), found.value_or(-1));
    // Reading the packets can mean going through the whole file, so it is the last resort.
    if (!info.duration_ms && found) info.duration_ms = detail::ms_by_packets(ctx.get(), *found);
    auto loc = tag("com.apple.quicktime.location.ISO6709");
    if (!loc) loc = tag("location");
    if (loc) info.location = parse_iso6709(*loc);
    return info;
}

// Does not report failure: a file that neither parser can read yields a record with little more
// than its kind.
core::PhotoMeta read_video_meta(const core::LibraryPath& path) {
    core::PhotoMeta m;
    m.kind = core::MediaKind::Video;
    std::optional<std::int64_t> created;
    // Declared at function level because the boxes in moov point into it until the last fallback
    // below.
    std::vector<std::uint8_t> moov_body;
    std::vector<Box> moov;
    if (auto body = find_moov(path)) {
        moov_body = std::move(*body);
        moov = children(moov_body);
    }
    if (const Box* mvhd = first_of(moov, "mvhd"); mvhd && !mvhd->body.empty()) {
        const auto& b = mvhd->body;
        std::optional<std::uint64_t> creation, scale, duration;
        // Version 1 stores dates and duration in 64 bits, which moves the time scale from offset
        // 12 to 20 and the duration from 16 to 24.
        if (b[0] == 1 && b.size() >= 32) {
            creation = be64(b.data() + 4), scale = be32(b.data() + 20), duration = be64(b.data() + 24);
        } else if (b[0] != 1 && b.size() >= 20) {
            creation = be32(b.data() + 4), scale = be32(b.data() + 12), duration = be32(b.data() + 16);
        }
        // The three values are set together, so this test covers the use of scale and duration as
        // well.
        if (creation) {
            // The range is tested before the cast to signed. An unset date of 0, or one before
            // 1970, leaves created empty.
            if (*creation <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) &&
                std::int64_t(*creation) - kMac1904 >= 1)
                created = std::int64_t(*creation) - kMac1904;
            if (*scale != 0) {
                // Duration counts units of 1/scale second: 1500 at scale 600 is 2500 ms. A product
                // that would overflow is capped at the maximum before dividing.
                const std::uint64_t ms = (*duration > std::numeric_limits<std::uint64_t>::max() / 1000
                                              ? std::numeric_limits<std::uint64_t>::max()
                                              : *duration * 1000) /
                                         *scale;
                if (ms <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) m.duration_ms = std::int64_t(ms);
            }
        }
    }
    bool track_size = false;
    for (const auto& trak : moov) {
        if (trak.type != "trak") continue;
        const auto parts = children(trak.body);
        const Box* tkhd = first_of(parts, "tkhd");
        if (!tkhd || tkhd->body.empty()) continue;
        const auto& b = tkhd->body;
        const bool v1 = b[0] == 1;
        // Offset of the transformation matrix in the track header; version 1 has 12 more bytes of
        // dates and duration before it. From here 36 bytes of matrix and 8 of width and height
        // must be present.
        const std::size_t p = v1 ? 52 : 40;
        if (b.size() < (v1 ? 56u : 44u) || b.size() < p + 44) continue;
        const std::uint32_t a = be32(b.data() + p), bb = be32(b.data() + p + 4), c = be32(b.data() + p + 12),
                            d = be32(b.data() + p + 16);
        // Width and height are 16.16 fixed-point numbers, and the upper half is the whole pixels.
        // Tracks without a picture, such as sound, state zero and are passed over.
        const std::uint32_t w = be16(b.data() + p + 36), h = be16(b.data() + p + 40);
        if (w == 0 || h == 0) continue;
        // Zeros on the diagonal mean a turn by 90 or 270 degrees, so a 1920 by 1080 track is shown
        // as 1080 by 1920.
        const bool quarter = a == 0 && bb != 0 && c != 0 && d == 0;
        m.width = quarter ? h : w;
        m.height = quarter ? w : h;
        track_size = true;
        break;
    }
    std::optional<std::int64_t> local;
    if (auto info = read_with_libav(path)) {
        if (info->model && !info->model->empty()) m.camera = info->model;
        if (info->local && *info->local >= 1) local = info->local;
        if (info->created && *info->created >= 1) created = info->created;
        if (!m.duration_ms && info->duration_ms &&
            *info->duration_ms <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            m.duration_ms = std::int64_t(*info->duration_ms);
        // Libav's numbers are the stored frame size without the turn, so they must not replace a
        // size from the track header.
        if (!track_size) {
            if (info->width) m.width = info->width;
            if (info->height) m.height = info->height;
        }
        if (info->location && valid_position(info->location->first, info->location->second)) {
            m.gps_lat = info->location->first;
            m.gps_lon = info->location->second;
        }
    }
    if (!m.gps_lat) {
        if (const Box* udta = first_of(moov, "udta")) {
            const auto parts = children(udta->body);
            if (const Box* xyz = first_of(parts, "\xA9xyz"); xyz && xyz->body.size() >= 4) {
                // The first four bytes are a text length and a language code, not part of the
                // position.
                const std::string_view text(reinterpret_cast<const char*>(xyz->body.data() + 4), xyz->body.size() - 4);
                if (core::valid_utf8(text)) {
                    if (auto pos = parse_iso6709(text); pos && valid_position(pos->first, pos->second)) {
                        m.gps_lat = pos->first;
                        m.gps_lon = pos->second;
                    }
                }
            }
        }
    }
    if (!m.camera) m.camera = android_camera(moov);
    if (!m.camera) m.camera = gopro_camera(moov);
    // The wall-clock reading a phone states with its offset is the local time
    // itself, stored as photos store theirs; only without one is the local
    // time guessed from the longitude.
    if (local) {
        m.taken_at = local;
    } else if (created) {
        // Fifteen degrees of longitude make one hour: 139.7 / 15 rounds to 9, adding 32400
        // seconds, and -74 / 15 rounds to -5.
        if (m.gps_lon && std::abs(*m.gps_lon) <= 180) *created += std::int64_t(std::round(*m.gps_lon / 15.0)) * 3600;
        m.taken_at = created;
    }
    return m;
}

}  // namespace vexlo::image::video_meta

namespace vexlo::image::media {

// The caller's flag decides alone; the file is not examined to find out its kind.
core::PhotoMeta read_media_meta(const core::LibraryPath& path, bool is_video) {
    return is_video ? video_meta::read_video_meta(path) : meta::read_meta(path);
}

}  // namespace vexlo::image::media
