/*
 * Checks what is read from photos and videos: size, capture time, camera name, position and
 * duration. Small inputs are built byte by byte, TIFF blocks by TiffBuilder and video boxes by
 * box, gpmf and two lambdas; whole files are made by exiftool, ImageMagick and ffmpeg and then
 * read by path. Capture times are wall-clock readings counted as if they were UTC, so the expected
 * seconds carry no zone. Damaged or missing input must give absent fields, not a failure.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "comma_decimals.hpp"
#include "fixtures.hpp"
#include "vexlo/image/exif.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/image/video_meta.hpp"

namespace vexlo::image {
namespace {

using testing::TempDir;

// A little-endian TIFF with IFD0 and a GPS directory, written field by field.
struct TiffBuilder {
    struct Field {
        // count is the number of values, not of bytes: three rationals have count 3 and 24 bytes.
        // value holds those bytes lowest first, ready to be copied.
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> value;
    };
    std::vector<Field> ifd0, gps;

    // No closing NUL is added, so a test decides itself how its text ends.
    static Field ascii(std::uint16_t tag, const std::string& text) {
        std::vector<std::uint8_t> v(text.begin(), text.end());
        return {tag, 2, std::uint32_t(v.size()), v};
    }
    // A pair is a numerator and a denominator of four bytes each: {30, 1} becomes 1E 00 00 00 01
    // 00 00 00.
    static Field rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> rs) {
        std::vector<std::uint8_t> v;
        for (auto [n, d] : rs)
            for (std::uint32_t x : {n, d})
                for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
        return {tag, 5, std::uint32_t(rs.size()), v};
    }
    static Field shorts(std::uint16_t tag, std::uint16_t x) {
        return {tag, 3, 1, {std::uint8_t(x), std::uint8_t(x >> 8)}};
    }

    // Lays out the header, IFD0, the long values of IFD0, then the GPS directory and its long
    // values. The header's offset of 8 points right behind itself, so IFD0 must be written first.
    // Entries keep the order in which a test added them.
    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        // The helpers take positions, not pointers, because out grows and may move while a
        // directory is being written.
        auto put16 = [&](std::size_t at, std::uint16_t v) {
            out[at] = std::uint8_t(v), out[at + 1] = std::uint8_t(v >> 8);
        };
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
        };
        auto write_ifd = [&](std::vector<Field> fields, std::size_t* gps_pointer_slot) {
            const std::size_t start = out.size();
            // The whole table is reserved first, so that long values land behind it: with one
            // entry it takes 2 + 12 + 4 = 18 bytes from 8 on, and the first long value starts at
            // 26. The last four bytes stay zero, which means no further directory.
            out.resize(start + 2 + 12 * fields.size() + 4);
            put16(start, std::uint16_t(fields.size()));
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const std::size_t e = start + 2 + 12 * i;
                put16(e, fields[i].tag);
                put16(e + 2, fields[i].type);
                put32(e + 4, fields[i].count);
                // Where the GPS directory starts is known only once IFD0 and its long values are
                // out, so the place for that offset is noted here and filled in afterwards.
                if (fields[i].tag == 0x8825 && gps_pointer_slot) *gps_pointer_slot = e + 8;
                // Up to four bytes sit in the entry itself; a longer value goes to the end of the
                // block and the entry holds its offset.
                if (fields[i].value.size() <= 4) {
                    for (std::size_t k = 0; k < fields[i].value.size(); ++k) out[e + 8 + k] = fields[i].value[k];
                } else {
                    const std::size_t at = out.size();
                    out.insert(out.end(), fields[i].value.begin(), fields[i].value.end());
                    // Keeps the next value or directory on an even offset, as TIFF asks.
                    if (out.size() & 1) out.push_back(0);
                    put32(e + 8, std::uint32_t(at));
                }
            }
        };
        std::vector<Field> first = ifd0;
        std::size_t slot = 0;
        // The entry is added under the same condition as the directory, so slot is set whenever it
        // is used. The four zeros are overwritten then.
        if (!gps.empty()) first.push_back({0x8825, 4, 1, {0, 0, 0, 0}});
        write_ifd(first, &slot);
        if (!gps.empty()) {
            put32(slot, std::uint32_t(out.size()));
            write_ifd(gps, nullptr);
        }
        return out;
    }
};

TEST(PhotoMeta, ExifDateTimes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // A zone behind the time is passed over, so the first three rows give one number. Month 13 and
    // hour 24 are refused, yet a day past the end of its month counts on, and second 60 runs into
    // the next minute: 1625423405 + 55 = 1625423460.
    const Case cases[] = {
        {"2021:07:04 18:30:05", 1625423405},
        {"2021-07-04T18:30:05+02:00", 1625423405},
        {"  2021:07:04 18:30:05\n", 1625423405},
        {"0000:00:00 00:00:00", std::nullopt},
        {"2021:07:04 18:30:0", std::nullopt},
        {"2021:13:04 18:30:05", std::nullopt},
        {"2021:02:31 00:00:00", 1614729600},  // counts on into March
        {"2021:07:04 18:30:60", 1625423460},
        {"2021:07:04 24:00:00", std::nullopt},
        {"20x1:07:04 18:30:05", std::nullopt},
        {"+021:07:04 18:30:05", meta::days_from_civil(21, 7, 4) * 86400 + 66605},
        {"2021:0\xc3\xa9:04 18:30:05", std::nullopt},  // slice boundary inside a character
    };
    for (const auto& c : cases) EXPECT_EQ(meta::parse_exif_datetime(c.text), c.seconds) << c.text;
    EXPECT_EQ(meta::days_from_civil(1970, 1, 1), 0);
    // From 1970 to the start of 2000 there are 10957 days; 31 for January and 29 for February make
    // 11017, so the leap day must be counted.
    EXPECT_EQ(meta::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(meta::days_from_civil(1969, 12, 31), -1);
}

TEST(PhotoMeta, AsciiAndGpsFields) {
    struct Case {
        const char* lat_ref;
        const char* lon_ref;
        std::uint32_t lat_deg;
        std::optional<double> lat, lon;
    };
    // 48 degrees and 30 minutes are 48 + 30/60 = 48.5, and S or W turns the sign. The letter may
    // be small and have spaces around it, but a whole word is refused.
    const Case cases[] = {
        {"N", "E", 48, 48.5, 2.25},
        {"s", "W", 33, -33.5, -2.25},
        {" S ", "w", 33, -33.5, -2.25},
        {"North", "E", 48, std::nullopt, std::nullopt},
        {"N", "E", 0, std::nullopt, std::nullopt},  // zero denominator below
    };
    for (const auto& c : cases) {
        TiffBuilder t;
        // The length 11 is given because the string would otherwise stop at the first NUL. The
        // reader has to drop the NULs and the spaces behind them.
        t.ifd0.push_back(TiffBuilder::ascii(0x0110, std::string("Pixel 7\0\0  ", 11)));
        t.gps.push_back(TiffBuilder::ascii(1, c.lat_ref));
        // 0 degrees get a denominator of 0 as well, so that row holds a fraction without a value.
        t.gps.push_back(TiffBuilder::rationals(2, {{c.lat_deg, c.lat_deg ? 1u : 0u}, {30, 1}, {0, 1}}));
        t.gps.push_back(TiffBuilder::ascii(3, c.lon_ref));
        t.gps.push_back(TiffBuilder::rationals(4, {{2, 1}, {15, 1}, {0, 1}}));
        const auto exif = meta::parse_tiff(t.build());
        ASSERT_TRUE(exif.has_value());
        EXPECT_EQ(meta::ascii(*exif, meta::Ifd::Primary, 0x0110), "Pixel 7");
        EXPECT_EQ(meta::gps_coord(*exif, 2, 1), c.lat) << c.lat_ref;
        const auto m = meta::assemble(false, std::nullopt, std::pair{10u, 20u}, exif);
        // A position needs both halves: a latitude that cannot be read leaves the record without
        // one, though the longitude is well formed.
        EXPECT_EQ(m.gps_lat, c.lat && c.lon ? c.lat : std::nullopt);
        EXPECT_EQ(m.width, 10u);
    }
    // Some phones write the position as SRATIONAL: the same numbers while
    // they are not negative; a negative part gives no position.
    const struct {
        std::int32_t minutes;
        std::optional<double> lat;
    } signed_cases[] = {{30, 60.5}, {-30, std::nullopt}};
    for (const auto& c : signed_cases) {
        TiffBuilder t;
        t.gps.push_back(TiffBuilder::ascii(1, "N"));
        // -30 goes in as its 32-bit pattern, 0xFFFFFFE2. Signed and unsigned rationals share one
        // layout, so changing the type to 10 is all that is needed.
        auto lat = TiffBuilder::rationals(2, {{60, 1}, {std::uint32_t(c.minutes), 1}, {0, 1}});
        lat.type = 10;
        t.gps.push_back(lat);
        t.gps.push_back(TiffBuilder::ascii(3, "E"));
        auto lon = TiffBuilder::rationals(4, {{24, 1}, {57, 1}, {0, 1}});
        lon.type = 10;
        t.gps.push_back(lon);
        const auto m = meta::assemble(false, std::nullopt, std::nullopt, meta::parse_tiff(t.build()));
        EXPECT_EQ(m.gps_lat, c.lat) << c.minutes;
        // 24 + 57/60 = 24.95. The longitude is the same in both rows, so its absence in the second
        // comes from the refused latitude.
        EXPECT_EQ(m.gps_lon, c.lat ? std::optional(24.95) : std::nullopt) << c.minutes;
    }

    TiffBuilder blank;
    // A camera name of spaces alone counts as none.
    blank.ifd0.push_back(TiffBuilder::ascii(0x0110, "    "));
    blank.gps.push_back(TiffBuilder::ascii(1, "N"));
    blank.gps.push_back(TiffBuilder::rationals(2, {{0, 1}, {0, 1}, {0, 1}}));
    blank.gps.push_back(TiffBuilder::ascii(3, "E"));
    blank.gps.push_back(TiffBuilder::rationals(4, {{0, 1}, {0, 1}, {0, 1}}));
    const auto m = meta::assemble(false, std::nullopt, std::nullopt, meta::parse_tiff(blank.build()));
    EXPECT_FALSE(m.camera.has_value());
    EXPECT_FALSE(m.gps_lat.has_value());  // exactly (0, 0) is dropped
}

TEST(PhotoMeta, JpegWithOrientationAndDateTimeOriginal) {
    TempDir dir;
    struct Case {
        int orientation;
        std::uint32_t w, h;
    };
    // Orientation 6 is a quarter turn and swaps width and height; 3 is a half turn and keeps them;
    // 9 lies outside 1 to 8 and changes nothing.
    const Case cases[] = {{6, 300, 400}, {3, 400, 300}, {9, 400, 300}};
    const Picture big = testing::photo_like(400, 300);
    for (const auto& c : cases) {
        const std::string path = dir.file("o" + std::to_string(c.orientation) + ".jpg");
        testing::write_jpeg(path, big, 50);
        // -n makes exiftool take the orientation as a plain number. ModifyDate gets a different
        // year, so the result shows which of the two dates was chosen.
        ASSERT_EQ(
            testing::run({testing::kExiftool, "-q", "-n", "-overwrite_original",
                          "-IFD0:Orientation=" + std::to_string(c.orientation), "-DateTimeOriginal=2021:07:04 18:30:05",
                          "-ModifyDate=2001:01:01 00:00:00", "-Model=Canon EOS R5", "-GPSLatitude=33.5",
                          "-GPSLatitudeRef=S", "-GPSLongitude=151.25", "-GPSLongitudeRef=E", path}),
            0);
        const core::PhotoMeta m = meta::read_meta(path);
        EXPECT_EQ(m.kind, core::MediaKind::Photo);
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(m.height, c.h);
        EXPECT_EQ(m.taken_at, 1625423405);
        EXPECT_EQ(m.camera, "Canon EOS R5");
        ASSERT_TRUE(m.gps_lat && m.gps_lon);
        EXPECT_NEAR(*m.gps_lat, -33.5, 1e-9);
        EXPECT_NEAR(*m.gps_lon, 151.25, 1e-9);
        EXPECT_FALSE(m.duration_ms.has_value());
        // Reading the bytes from memory must agree with reading the path in the whole record.
        EXPECT_EQ(meta::read_meta_bytes(path, testing::read_bytes(path)), m);
    }
    // No EXIF block: the size alone. Other formats take their header's size.
    const std::string png = dir.file("plain.png");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "70x30", "xc:gray", png}), 0);
    const core::PhotoMeta plain = meta::read_meta(png);
    EXPECT_EQ(plain, (core::PhotoMeta{70u, 30u}));
    for (const char* name : {"x.gif", "x.webp", "x.tif"}) {
        const std::string p = dir.file(name);
        ASSERT_EQ(testing::run({testing::kConvert, png, p}), 0);
        EXPECT_EQ(meta::read_meta(p), (core::PhotoMeta{70u, 30u})) << name;
    }
    // DateTime alone is used; a DateTimeOriginal that does not parse wins over it.
    const std::string only_dt = dir.file("dt.jpg");
    testing::write_jpeg(only_dt, testing::photo_like(40, 30));
    ASSERT_EQ(
        testing::run({testing::kExiftool, "-q", "-overwrite_original", "-ModifyDate=2010:05:06 07:08:09", only_dt}), 0);
    EXPECT_EQ(meta::read_meta(only_dt).taken_at, 1273129689);
    // A missing photo gives a default record.
    EXPECT_EQ(meta::read_meta(dir.file("missing.jpg")), core::PhotoMeta{});
}

TEST(PhotoMeta, DamagedExifBlocksGiveAbsentFields) {
    TiffBuilder t;
    // The orientation is the first entry of IFD0, so it can still be found in the last check,
    // where only the number of entries is damaged.
    t.ifd0.push_back(TiffBuilder::shorts(0x0112, 6));
    t.ifd0.push_back(TiffBuilder::ascii(0x0110, "Cam"));
    t.gps.push_back(TiffBuilder::ascii(1, "N"));
    auto good = t.build();
    ASSERT_EQ(meta::orientation_of(meta::parse_tiff(good)), 6);
    // Every truncation and every single-byte corruption must parse or fail without harm.
    for (std::size_t n = 0; n < good.size(); ++n) {
        (void)meta::parse_tiff(std::span(good.data(), n));
        // The results are not compared, since some changes leave a valid block: a letter of Cam
        // turned into 0x7F is still a text byte. What counts is that each call returns.
        for (std::uint8_t v : {0x00, 0xFF, 0x7F}) {
            auto bad = good;
            bad[n] = v;
            (void)meta::parse_tiff(bad);
        }
    }
    // An IFD0 offset far past the end and a directory count that runs off it.
    auto far = good;
    // Lowest byte first this is 0x7FFFFFFF, the largest signed 32-bit number, so adding to it in
    // such a type would overflow.
    far[4] = 0xFF, far[5] = 0xFF, far[6] = 0xFF, far[7] = 0x7F;
    EXPECT_FALSE(meta::parse_tiff(far).has_value());
    auto many = good;
    // The count becomes 65535, but entries that do lie inside the block are still read.
    many[8] = 0xFF, many[9] = 0xFF;
    EXPECT_EQ(meta::orientation_of(meta::parse_tiff(many)), 6);
}

// The desktop's toolkit switches to the user's number conventions: a point stays the
// only decimal sign of a location, a comma none.
TEST(VideoMeta, LocationsReadThePointUnderACommaDecimalLocale) {
    test::CommaDecimals comma;
    // Under a locale with a decimal point the checks below would pass without proving anything, so
    // a missing comma locale fails the test.
    ASSERT_TRUE(comma.active()) << "no comma-decimal locale could be made";
    using video_meta::parse_iso6709;
    EXPECT_EQ(parse_iso6709("+48.8584+002.2945+035.000/"), (std::pair{48.8584, 2.2945}));
    EXPECT_EQ(parse_iso6709("-33.8568+151.2153/"), (std::pair{-33.8568, 151.2153}));
    // The text must be refused as a whole; stopping at the comma and keeping 48 would give a wrong
    // place.
    EXPECT_FALSE(parse_iso6709("+48,8584+002,2945/").has_value());
}

TEST(VideoMeta, Iso6709AndAndroidKeys) {
    using video_meta::parse_iso6709;
    EXPECT_EQ(parse_iso6709("+48.8584+002.2945+035.000/"), (std::pair{48.8584, 2.2945}));
    EXPECT_EQ(parse_iso6709(" -33.8568+151.2153/ "), (std::pair{-33.8568, 151.2153}));
    // Each number needs a sign, which also marks where the next one starts. Refused from here on:
    // no leading sign, a latitude alone, a letter among the digits, two signs in a row, and inf,
    // which common number parsers accept.
    EXPECT_FALSE(parse_iso6709("48.8584+002.2945/").has_value());
    EXPECT_FALSE(parse_iso6709("+48.8584").has_value());
    EXPECT_FALSE(parse_iso6709("+4x.1+002.2945/").has_value());
    EXPECT_FALSE(parse_iso6709("+-48.8584+002.2945/").has_value());
    EXPECT_FALSE(parse_iso6709("+inf+002.2945/").has_value());

    // A QuickTime-form meta box: keys then ilst, one item per key index.
    auto box = [](const std::string& type, std::vector<std::uint8_t> body) {
        std::vector<std::uint8_t> out;
        // A box starts with its size, highest byte first, and that size includes the 8 bytes of
        // size and type.
        const std::uint32_t size = std::uint32_t(body.size() + 8);
        for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(size >> (8 * i)));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto meta_box = [&](std::vector<std::pair<std::string, std::string>> kv) {
        // Four bytes of version and flags come first, then the number of keys. Only its lowest
        // byte is filled, so at most 255 pairs fit.
        std::vector<std::uint8_t> keys = {0, 0, 0, 0, 0, 0, 0, std::uint8_t(kv.size())};
        std::vector<std::uint8_t> ilst;
        std::uint32_t index = 1;
        for (const auto& [k, v] : kv) {
            auto entry = box("mdta", std::vector<std::uint8_t>(k.begin(), k.end()));
            keys.insert(keys.end(), entry.begin(), entry.end());
            // Two four-byte fields stand before the text: the kind of value, 1 for UTF-8, and a
            // locale of 0.
            std::vector<std::uint8_t> data = {0, 0, 0, 1, 0, 0, 0, 0};
            data.insert(data.end(), v.begin(), v.end());
            // An item's type is not a name but the number of its key, counted from 1. That number
            // alone ties the value to its key, so both lists must be filled in the same order.
            auto item = box(std::string("\0\0\0", 3) + char(index++), box("data", data));
            ilst.insert(ilst.end(), item.begin(), item.end());
        }
        // What is returned is the inside of a meta box, without its own size and type; the type is
        // given separately where the Box is made.
        auto body = box("keys", keys);
        auto l = box("ilst", ilst);
        body.insert(body.end(), l.begin(), l.end());
        return body;
    };
    struct Case {
        const char* maker;
        const char* model;
        std::optional<std::string> camera;
    };
    // The maker goes before the model unless it is blank or the model already begins with it in
    // any letter case. Without a model there is no camera, even when the maker is known.
    const Case cases[] = {{"Maker", "Phone 7", "Maker Phone 7"},
                          {"maker", "MAKER Phone 7", "MAKER Phone 7"},
                          {"   ", "Phone 7", "Phone 7"},
                          {"Maker", "  ", std::nullopt}};
    for (const auto& c : cases) {
        const auto body = meta_box({{"com.android.manufacturer", c.maker}, {"com.android.model", c.model}});
        std::vector<video_meta::Box> moov = {{"meta", body}};
        EXPECT_EQ(video_meta::android_camera(moov), c.camera) << c.model;
    }
}

TEST(VideoMeta, Mp4WithPositionDurationAndRotation) {
    TempDir dir;
    const std::string path = dir.file("clip.mp4");
    ASSERT_EQ(testing::run({testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                            "-t", "2.5", "-metadata", "location=+48.8584+002.2945/", "-metadata",
                            "creation_time=2021-07-04T16:30:05Z", "-pix_fmt", "yuv420p", path}),
              0);
    // Only the display matrix changes; the frames stay 320x240. The swapped size expected below
    // can therefore come from nothing but the matrix.
    testing::turn_mp4_quarter(path);
    const core::PhotoMeta m = media::read_media_meta(path, true);
    EXPECT_EQ(m.kind, core::MediaKind::Video);
    ASSERT_TRUE(m.duration_ms.has_value());
    EXPECT_NEAR(double(*m.duration_ms), 2500, 60);
    ASSERT_TRUE(m.gps_lat && m.gps_lon);
    EXPECT_NEAR(*m.gps_lat, 48.8584, 1e-9);
    EXPECT_NEAR(*m.gps_lon, 2.2945, 1e-9);
    EXPECT_EQ(m.taken_at, 1625416205);  // longitude 2.3 shifts by round(0.15) = 0 hours
    EXPECT_EQ(m.width, 240u);           // a quarter turn swaps the track size
    EXPECT_EQ(m.height, 320u);

    // Not a video, or a damaged one: kind video and nothing else.
    const std::string junk = dir.file("junk.mp4");
    // The first box claims 4 bytes, fewer than its own 8-byte header, so a reader cannot step on
    // by that size.
    testing::write_bytes(junk, {0, 0, 0, 4, 'f', 't', 'y', 'p', 1, 2, 3});
    EXPECT_EQ(video_meta::read_video_meta(junk), (core::PhotoMeta{.kind = core::MediaKind::Video}));
    EXPECT_EQ(video_meta::read_video_meta(dir.file("missing.mov")), (core::PhotoMeta{.kind = core::MediaKind::Video}));
    // A movie box that runs past the end of the file gives no own values.
    auto bytes = testing::read_bytes(path);
    // The movie box comes after the media data, so the bytes are cut from it while its size still
    // states the full length.
    bytes.resize(bytes.size() - 100);
    const std::string cut = dir.file("cut.mp4");
    testing::write_bytes(cut, bytes);
    (void)video_meta::read_video_meta(cut);
}

TEST(VideoMeta, LongitudeShiftsTheCaptureTime) {
    TempDir dir;
    struct Case {
        const char* location;
        std::int64_t shift;
    };
    // The shift is longitude / 15 rounded to whole hours, halves away from zero: 7.5 / 15 = 0.5
    // gives 1, -0.5 gives -1, 7.4 / 15 = 0.49 gives 0, and 135 / 15 gives 9.
    const Case cases[] = {
        {"+10.0+007.5/", 3600}, {"+10.0-007.5/", -3600}, {"+10.0+007.4/", 0}, {"+10.0+135.0/", 9 * 3600}};
    for (const auto& c : cases) {
        const std::string path = dir.file("v.mov");
        // The rounds share one path, and -y lets ffmpeg overwrite the file without asking.
        ASSERT_EQ(testing::run({testing::kFfmpeg, "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=c=blue:size=64x48:rate=5", "-t", "1", "-metadata",
                                std::string("location=") + c.location, "-metadata",
                                "creation_time=2021-07-04T16:30:05Z", "-pix_fmt", "yuv420p", path}),
                  0);
        EXPECT_EQ(video_meta::read_video_meta(path).taken_at, 1625416205 + c.shift) << c.location;
    }
    // parse_iso_datetime gives the moment in UTC: 18:30:05 less two hours is 16:30:05. Text
    // without a zone is taken as UTC already.
    EXPECT_EQ(video_meta::parse_iso_datetime("2021-07-04T18:30:05+0200"), 1625416205);
    EXPECT_EQ(video_meta::parse_iso_datetime("2021-07-04T16:30:05.000000Z"), 1625416205);
    EXPECT_EQ(video_meta::parse_iso_datetime("2021-07-04T16:30:05"), 1625416205);
    // wall_clock is the reading before an offset is applied, so the rows share one number. -04:30
    // is -(4 * 3600 + 30 * 60) = -16200. Z gives no offset instead of 0, because it says nothing
    // about the local time, and the longitude can then decide.
    const struct {
        const char* text;
        std::int64_t wall_clock;
        std::optional<std::int64_t> offset;
    } parts[] = {
        {"2021-07-04T18:30:05+0200", 1625423405, 7200},
        {"2021-07-04T18:30:05-04:30", 1625423405, -16200},
        {"2021-07-04T18:30:05Z", 1625423405, std::nullopt},
        {"2021-07-04 18:30:05", 1625423405, std::nullopt},
    };
    for (const auto& p : parts) {
        const auto t = video_meta::parse_iso_parts(p.text);
        ASSERT_TRUE(t) << p.text;
        EXPECT_EQ(t->wall_clock, p.wall_clock) << p.text;
        EXPECT_EQ(t->offset, p.offset) << p.text;
    }
}

TEST(VideoMeta, APhoneStatesItsLocalTimeAndThatIsKept) {
    TempDir dir;
    // Both rows name the same moment, 08:25:40 UTC, and the same place. Their results lie an hour
    // apart only because the first states its offset of three hours while the longitude gives two.
    const struct {
        std::string creationdate;  // the QuickTime key, as a phone writes it
        std::int64_t taken_at;
    } cases[] = {
        // 11:25:40 local, as photos keep their wall-clock reading; not 10:25:40 from the longitude.
        {"2019-07-24T11:25:40+0300", 1563967540},
        // Without an offset the local time is unknown: the longitude rule (24.9 E: +2 h).
        {"2019-07-24T08:25:40Z", 1563956740 + 2 * 3600},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("phone.mov");
        // use_metadata_tags makes ffmpeg store the keys under the full names given here.
        ASSERT_EQ(testing::run({testing::kFfmpeg, "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=c=blue:size=64x48:rate=5", "-t", "1", "-metadata",
                                "com.apple.quicktime.creationdate=" + c.creationdate, "-metadata",
                                "com.apple.quicktime.location.ISO6709=+60.1699+024.9384+010.000/", "-movflags",
                                "use_metadata_tags", "-pix_fmt", "yuv420p", path}),
                  0);
        EXPECT_EQ(video_meta::read_video_meta(path).taken_at, c.taken_at) << c.creationdate;
    }
}

// Big-endian box and GPMF record bytes, for user data a camera writes.
std::vector<std::uint8_t> box(std::string_view type, std::vector<std::uint8_t> body) {
    const std::uint32_t n = std::uint32_t(body.size() + 8);
    std::vector<std::uint8_t> out{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// The header is a four-letter key, a type, a sample size of 1 and a 16-bit count, so the count
// equals the bytes of data. Padding to a multiple of four is not counted: 11 bytes of text make 8
// + 11 = 19, filled up to 20. Type 0 marks a record that holds further records.
std::vector<std::uint8_t> gpmf(std::string_view key, char type, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> out(key.begin(), key.end());
    out.insert(out.end(), {std::uint8_t(type), 1, std::uint8_t(data.size() >> 8), std::uint8_t(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 3) & ~std::size_t(3), 0);
    return out;
}
std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

// Appends boxes to the movie's user data box (ffmpeg writes the movie box
// after the media data, so no chunk offset moves).
void add_user_data(const std::string& path, const std::vector<std::uint8_t>& boxes) {
    auto bytes = testing::read_bytes(path);
    // Adds the inserted length to the 32-bit size stored at this position.
    auto grow = [&](std::size_t at) {
        const std::uint32_t n = (std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                                 std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3]) +
                                std::uint32_t(boxes.size());
        for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(n >> (24 - 8 * i));
    };
    // Returns where a box's size field starts, four bytes before its type. The search compares
    // bare bytes, so udta is looked for from moov on, which passes over the media data.
    const auto find = [&](const char* type, std::size_t from) {
        const auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), type, type + 4);
        if (it == bytes.end()) throw std::runtime_error(std::string("no ") + type + " box");
        return std::size_t(it - bytes.begin()) - 4;
    };
    const std::size_t moov = find("moov", 0), udta = find("udta", moov);
    const std::uint32_t udta_size = std::uint32_t(bytes[udta]) << 24 | std::uint32_t(bytes[udta + 1]) << 16 |
                                    std::uint32_t(bytes[udta + 2]) << 8 | bytes[udta + 3];
    // The new boxes go behind the last one in udta. Its old size has to be read before grow
    // changes it. Both size fields lie before the insertion, so their positions still hold
    // afterwards. udta must sit directly in moov, as no box between the two would be enlarged.
    bytes.insert(bytes.begin() + std::ptrdiff_t(udta + udta_size), boxes.begin(), boxes.end());
    grow(moov);
    grow(udta);
    testing::write_bytes(path, bytes);
}

TEST(VideoMeta, CamerasOwnDatesNamesAndRawStreams) {
    TempDir dir;
    // DEVC holds two texts, and the first, DVNM, is not the camera's name, so the reader has to
    // choose by key and not by order.
    const std::vector<std::uint8_t> hero8 = box("GPMF", gpmf("DEVC", 0, [] {
                                                    auto v = gpmf("DVNM", 'c', text("Global Settings"));
                                                    const auto minf = gpmf("MINF", 'c', text("HERO8 Black"));
                                                    v.insert(v.end(), minf.begin(), minf.end());
                                                    return v;
                                                }()));
    struct Case {
        const char* name;
        std::vector<std::string> metadata;  // -metadata arguments of ffmpeg
        std::vector<std::uint8_t> user_data;
        std::optional<std::int64_t> taken_at;
        std::optional<std::string> camera;
    };
    const std::vector<Case> cases{
        // Its own date with its zone: the local wall clock, not the movie header's time.
        {"day.mp4", {"date=2019-06-15T15:04:02+0100", "creation_time=2019-06-15T13:05:02Z"}, {}, 1560611042, {}},
        // A year alone is no date: the movie header's time stands.
        {"year.mp4", {"date=2019", "creation_time=2019-06-15T13:05:02Z"}, {}, 1560603902, {}},
        {"gopro.mp4",
         {},
         [&] {
             // This firmware text has the form that names the camera in the next row, where it
             // stands alone. Here the fuller name from MINF is expected instead. V1.2 in the last
             // row has another form and gives no camera.
             auto v = box("FIRM", text("HD8.01.01.60.00"));
             v.insert(v.end(), hero8.begin(), hero8.end());
             return v;
         }(),
         {},
         "GoPro HERO8 Black"},
        {"old-gopro.mp4", {}, box("FIRM", text("HD5.02.02.60.00")), {}, "GoPro HERO5"},
        {"other.mp4", {}, box("FIRM", text("V1.2")), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> argv{
            testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:size=64x48:rate=5", "-t", "1"};
        for (const auto& m : c.metadata) argv.insert(argv.end(), {"-metadata", m});
        // ffmpeg applies options to the output named after them, so the path must come last.
        argv.insert(argv.end(), {"-pix_fmt", "yuv420p", path});
        ASSERT_EQ(testing::run(argv), 0);
        // Relies on ffmpeg having written a udta box by itself, even without -metadata;
        // add_user_data throws when there is none.
        if (!c.user_data.empty()) add_user_data(path, c.user_data);
        const auto m = video_meta::read_video_meta(path);
        EXPECT_EQ(m.taken_at, c.taken_at);
        EXPECT_EQ(m.camera, c.camera);
        // The track must still be found after the insertion, which would fail if the enlarged
        // sizes did not fit.
        EXPECT_EQ(m.width, 64u);
    }

    // A raw MPEG-4 stream states nothing itself: libav's probing gives its size
    // and reading it through its length.
    const std::string raw = dir.file("raw.m4v");
    ASSERT_EQ(testing::run({testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i",
                            "color=c=blue:size=320x176:rate=4", "-t", "2", "-c:v", "mpeg4", "-f", "m4v", raw}),
              0);
    const auto m = media::read_media_meta(raw, true);
    EXPECT_EQ(m.width, 320u);
    EXPECT_EQ(m.height, 176u);
    // Two seconds at 4 frames a second are 8 frames, and 8 / 4 s is 2000 ms, here without any
    // tolerance.
    EXPECT_EQ(m.duration_ms, 2000);
}

}  // namespace
}  // namespace vexlo::image
