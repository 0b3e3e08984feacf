/*
 * Saves an edited picture as a new file. save_copy_to renders and encodes the picture and, for a
 * JPEG, takes the Exif block out of the original, marks it upright, optionally rewrites its dates
 * and puts it into the new bytes. The Exif helpers work on copies and return nothing when the
 * structure does not hold together, and the picture is then saved without Exif. The file's
 * modification time comes from the requested date or else from the source.
 */
#include "vexlo/image/edit_copy.hpp"

#include <sys/stat.h>

#include <cstring>

#include "file_util.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/frames.hpp"

namespace vexlo::image::edit_copy {

namespace {

// A TIFF structure inside a payload (6 bytes into it), in its byte order.
struct Tiff {
    // Refers to the caller's vector, so put16 changes that vector directly and it must outlive
    // this struct. The readers and put16 do no range check; callers use inside first.
    std::vector<std::uint8_t>& b;
    bool little = true;

    // Subtracting after the first test avoids the overflow that at + n could have with a huge
    // offset.
    bool inside(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
    std::uint16_t u16(std::size_t at) const {
        return little ? std::uint16_t(b[at] | (b[at + 1] << 8)) : std::uint16_t((b[at] << 8) | b[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        // Each byte is widened to unsigned first, so that shifting by 24 cannot reach the sign bit
        // of an int.
        const std::uint32_t a = b[at], c = b[at + 1], d = b[at + 2], e = b[at + 3];
        return little ? a | (c << 8) | (d << 16) | (e << 24) : (a << 24) | (c << 16) | (d << 8) | e;
    }
    void put16(std::size_t at, std::uint16_t v) {
        b[at] = std::uint8_t(little ? v : v >> 8);
        b[at + 1] = std::uint8_t(little ? v >> 8 : v);
    }
};

// Byte order, the number 42 and IFD0's offset; none when the header is wrong.
std::optional<std::size_t> read_header(Tiff& t) {
    // Positions count from the payload's start: the byte order mark is at 6, the 42 at 8 and the
    // offset at 10.
    if (t.b.size() < 8) return std::nullopt;
    if (t.b[6] == 'I' && t.b[7] == 'I')
        t.little = true;
    else if (t.b[6] == 'M' && t.b[7] == 'M')
        t.little = false;
    else
        return std::nullopt;
    if (t.b.size() < 10 || t.u16(8) != 42 || t.b.size() < 14) return std::nullopt;
    // TIFF offsets count from byte 6 of the payload, so a stored 8 becomes 14. The result is not
    // checked against the size here; callers do that.
    return std::size_t(6) + t.u32(10);
}

// On success, written receives the path reported by the helper; on failure it is left alone and
// the error names the destination.
core::Status write_bytes(const std::string& destination, const std::vector<std::uint8_t>& bytes,
                         const std::optional<timespec>& mtime, std::string& written) {
    auto done = detail::write_new_via_temp(
        destination,
        [&](std::FILE* f) -> core::Status {
            if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                return core::fail(core::VexloError::from_errno(errno));
            return {};
        },
        mtime);
    if (!done)
        return core::fail(core::VexloError::invalid("Could not save " + destination + ": " + done.error().text()));
    written = *done;
    return {};
}

}  // namespace

// Steps from segment to segment and returns the first Exif one, including its "Exif" prefix. The
// span points into the input, which must outlive it.
std::optional<std::span<const std::uint8_t>> exif_segment(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() <= 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[at + 1];
        // After the start of scan comes compressed data, not segments, so the walk ends there or
        // at the end of the image.
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        // The length covers its own two bytes but not the marker: a length of 16 means 14 content
        // bytes, and the next marker lies 18 bytes on.
        const std::size_t len = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (len < 2 || at + 2 + len > jpeg.size()) return std::nullopt;
        const auto content = jpeg.subspan(at + 4, len - 2);
        // XMP also uses this marker, so the prefix has to be checked as well.
        if (marker == 0xE1 && content.size() >= 6 && std::memcmp(content.data(), "Exif\0\0", 6) == 0) return content;
        at += 2 + len;
    }
    return std::nullopt;
}

// Sets the orientation to 1 because the rendered pixels are already upright; with the old value
// kept, viewers would turn them a second time. The payload keeps its length, so the offsets inside
// it stay true.
std::optional<std::vector<std::uint8_t>> upright(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> copy(payload.begin(), payload.end());
    Tiff t{copy};
    const auto ifd0 = read_header(t);
    if (!ifd0 || !t.inside(*ifd0, 2)) return std::nullopt;
    const std::size_t n = t.u16(*ifd0);
    for (std::size_t i = 0; i < n; ++i) {
        // An entry has 12 bytes: tag at 0, type at 2, count at 4 and value at 8. Entries follow
        // the 2-byte count, so with IFD0 at 14 the second one starts at 28.
        const std::size_t entry = *ifd0 + 2 + 12 * i;
        if (!t.inside(entry, 2)) return std::nullopt;
        if (t.u16(entry) != 274) continue;
        if (!t.inside(entry + 8, 2)) return std::nullopt;
        t.put16(entry + 8, 1);
    }
    const std::size_t next = *ifd0 + 2 + 12 * n;
    if (!t.inside(next, 4)) return std::nullopt;
    // Zero here means that no further IFD follows. This unlinks IFD1, which holds the thumbnail of
    // the unedited picture.
    std::memset(copy.data() + next, 0, 4);
    return copy;
}

// Overwrites dates that are already present and adds none. The text must be 19 ASCII characters,
// the length of an Exif date; its form is not checked.
std::optional<std::vector<std::uint8_t>> redate(std::span<const std::uint8_t> payload, const std::string& text) {
    if (text.size() != 19) return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
    std::vector<std::uint8_t> copy(payload.begin(), payload.end());
    Tiff t{copy};
    const auto ifd0 = read_header(t);
    if (!ifd0 || !t.inside(*ifd0, 2)) return std::nullopt;
    const std::size_t n = t.u16(*ifd0);
    if (n == 0) return copy;
    // Positions are gathered first and written later, so writing cannot alter entries that are
    // still to be read.
    std::vector<std::size_t> dates;
    std::optional<std::size_t> exif_ifd;
    auto walk = [&](std::size_t ifd, std::size_t count, bool first) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t e = ifd + 2 + 12 * i;
            if (!t.inside(e, 12)) return false;
            const std::uint16_t tag = t.u16(e);
            // 306 is the change date in IFD0; 36867 and 36868 are the original and digitised
            // dates, which live in the Exif IFD that tag 34665 points to.
            const bool date_tag = first ? tag == 306 : (tag == 36867 || tag == 36868);
            // Type 2 is ASCII, and 20 is the 19 characters plus a final zero. That exceeds the
            // 4-byte value field, so the field holds an offset instead: 134 means payload position
            // 140.
            if (date_tag && t.u16(e + 2) == 2 && t.u32(e + 4) == 20)
                dates.push_back(6 + std::size_t(t.u32(e + 8)));
            else if (first && tag == 34665)
                exif_ifd = 6 + std::size_t(t.u32(e + 8));
        }
        return true;
    };
    if (!walk(*ifd0, n, true)) return std::nullopt;
    if (exif_ifd) {
        if (!t.inside(*exif_ifd, 2)) return std::nullopt;
        if (!walk(*exif_ifd, t.u16(*exif_ifd), false)) return std::nullopt;
    }
    for (std::size_t at : dates) {
        if (!t.inside(at, 19)) return std::nullopt;
        // Only 19 bytes are copied, which leaves the byte after the text as it was.
        std::memcpy(copy.data() + at, text.data(), 19);
    }
    return copy;
}

std::vector<std::uint8_t> with_exif(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> payload) {
    return frames::insert_app1(jpeg, payload);
}

core::Result<std::string> save_copy_to(const core::LibraryPath& source, const edit::Recipe& recipe,
                                       const std::string& destination, std::uint8_t quality,
                                       const std::optional<Redate>& redate_to) {
    // The ending is checked before the costly rendering. It also decides the output format.
    const auto kind = collage::kind_of_path(destination);
    if (!kind) return core::fail(core::VexloError::invalid(std::string(collage::kWrongEnding)));
    auto picture = edit::render_file(source, recipe);
    if (!picture) return core::fail(picture.error());
    std::vector<std::uint8_t> bytes;
    if (auto ok = collage::encode_to(*picture, bytes, *kind, 72, quality); !ok) return core::fail(ok.error());
    *picture = Picture{};
    // Only JPEG copies carry Exif over. The rendered pixels have been released by now, so they do
    // not share memory with the original's bytes.
    if (*kind == collage::Kind::Jpeg) {
        auto local = source.folder.empty() ? core::cloudlib::local(source.path, true)
                                           : core::Result<std::filesystem::path>(source.path);
        if (!local) return core::fail(local.error());
        // An original that cannot be read here does not stop the save; the copy just goes without
        // Exif. A cloud item that cannot be fetched does stop it.
        if (auto original = files::read_file(core::LibraryPath(source.folder, local->string()))) {
            std::optional<std::vector<std::uint8_t>> payload;
            if (auto segment = exif_segment(*original)) payload = upright(*segment);
            // If the dates cannot be rewritten, the payload is dropped whole, so the copy never
            // carries the old dates after a new one was requested.
            if (payload && redate_to) payload = redate(*payload, redate_to->text);
            if (payload) bytes = with_exif(bytes, *payload);
        }
    }
    std::optional<timespec> mtime;
    if (redate_to) {
        mtime = redate_to->time;
    } else if (auto opened = core::open_library_file(source); opened) {
        struct stat st {};
        if (::fstat(opened->fd.get(), &st) == 0) mtime = st.st_mtim;
    }
    std::string written;
    if (auto ok = write_bytes(destination, bytes, mtime, written); !ok) return core::fail(ok.error());
    return written;
}

}  // namespace vexlo::image::edit_copy
