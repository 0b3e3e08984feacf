/*
 * Lists the entries of a zip and extracts the wanted ones into a folder. Listing reads every
 * entry's headers first, then goes over them again to give each one either a skip reason or a
 * cleaned relative path that no other wanted entry has. Extraction opens the archive again, finds
 * entries by the index stored in the listing, and writes each through a part file that takes its
 * final name only once complete. The archive must therefore stay unchanged between the two. A bad
 * entry is counted and the run goes on, while a stop request ends it.
 */
#include "vexlo/index/import/zip_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "vexlo/core/media_kind.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/part_file.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::index::zipsrc {

namespace fs = std::filesystem;
using core::VexloError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
// The limit counts UTF-8 bytes, so a part written in two-byte letters has room for 60 of them.
constexpr std::size_t kMaxPartBytes = 120;
// Caps only the problem texts; failures past the fifth still raise the failed count.
constexpr std::size_t kMaxProblems = 5;

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// There is no four-byte branch, so the code point must be below 0x10000. The one caller passes
// ASCII or a char16_t from kCp437High, which fits. Example: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9
// (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The next code point of valid UTF-8 text and its length.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    // The lead byte alone decides the length, so a stray continuation byte would be misread as a
    // two-byte lead. That is why the text has to be valid beforehand.
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    // The size check keeps a cut-off character from reading past the end; the full length is still
    // returned, which just ends the caller's loop.
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, len};
}

bool reserved_device(std::string_view part) {
    // Windows reserves device names whatever the extension, so only the text before the first dot
    // counts: "con.tar.gz" is tested as "CON".
    const std::string stem = core::upper_case(part.substr(0, part.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // Exactly four characters, so "COM1" is reserved but "COM10" and "COM0" are not.
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")))
        return stem[3] >= '1' && stem[3] <= '9';
    return false;
}

// Cuts to at most `max` bytes without splitting a character.
std::string cut_at_char(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    // s[end] is the first byte to be dropped. While it is a continuation byte the cut falls inside
    // a character, so end moves back to that character's lead byte. "abcé" is five bytes; with max
    // 4 the cut moves to 3 and leaves "abc".
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

// Empty parts are kept, so "a//b/" gives "a", "", "b", "". The Takeout checks count positions from
// this list and compare in lower case.
std::vector<std::string> lower_components(std::string_view name) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(core::lower_case(current));
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(core::lower_case(current));
    return parts;
}

bool ends_with_zip(std::string_view lower) { return lower.ends_with(".zip"); }

// DOS date and time as UTC milliseconds. The reader gives them already
// turned into local time; this undoes that without touching the process's zone.
std::optional<std::int64_t> dos_time_ms(std::time_t local) {
    // This is the value mktime gives when it fails, so it is read as no date.
    if (local == std::time_t(-1)) return std::nullopt;
    std::tm tm{};
    if (!::localtime_r(&local, &tm)) return std::nullopt;
    // tm_year counts from 1900, and DOS dates cannot be earlier than 1980, so an earlier year
    // means the field held no real date.
    if (tm.tm_year + 1900 < 1980) return std::nullopt;
    // timegm reads the same clock fields as UTC: an entry stamped 12:00 becomes 12:00 UTC in
    // whatever zone the process runs.
    return std::int64_t(::timegm(&tm)) * 1000;
}

}  // namespace

// ---- records ----

void write_fields(core::json::Writer& w, const ExtractProgress& p) {
    w.field("done", p.done);
    w.field("total", p.total);
    w.field("bytes_done", p.bytes_done);
    w.field("bytes_total", p.bytes_total);
    w.field("photos", p.photos);
    w.field("videos", p.videos);
}

// ---- names ----

std::string decode_name(std::string_view raw) {
    // Valid UTF-8, plain ASCII included, is kept as it is; only other names go through the code
    // page. There, byte 0x82 picks table item 2, which is "é".
    if (core::valid_utf8(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(kCp437High[b - 0x80]));
    }
    return out;
}

// Needs valid UTF-8. Each bad character becomes one underscore, so "a:b?.jpg" turns into
// "a_b_.jpg". The result can be empty: a part of only dots and spaces is trimmed away, and callers
// have to handle that.
std::string clean_part(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size();) {
        auto [c, len] = next_code_point(part, i);
        // The test is on code points, not bytes, because bytes 0x80 to 0x9F also occur inside
        // ordinary UTF-8 characters and must not be replaced there.
        const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == ':' || c == '"' ||
                         c == '|' || c == '?' || c == '*';
        if (bad)
            out += '_';
        else
            out.append(part.substr(i, len));
        i += len;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out;
}

// Builds the path part by part, resolving "." and ".." in the text itself without looking at the
// disk. "a/../b:c/./d.jpg" pushes "a", pops it, then keeps "b_c" and "d.jpg", giving "b_c/d.jpg".
// On refusal the path is empty and the reason completes a sentence about the entry.
SafeName safe_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return {std::nullopt, "its name has a hidden character in it"};
    std::string s(name);
    for (char& c : s)
        if (c == '\\') c = '/';
    // Backslashes are already slashes here, so this catches "\\server\share" as well as "/etc".
    if (s.starts_with('/')) return {std::nullopt, "it starts at the root of a drive or share"};
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (s.size() >= 2 && ascii_letter(s[0]) && s[1] == ':') return {std::nullopt, "it names a drive"};
    // Cleaning works on valid text; a name that is not is read with replacements.
    if (!core::valid_utf8(s)) s = core::lossy_utf8(s);

    std::vector<std::string> out;
    std::size_t start = 0;
    // A slash at the very end leaves start equal to the size, which gives one last empty part.
    // After the final part start becomes size + 1, and that ends the loop.
    while (start <= s.size()) {
        const std::size_t slash = s.find('/', start);
        const std::string_view part =
            std::string_view(s).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? s.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Going up is allowed only within what was kept so far: "a/../b" is fine, "a/../../b"
            // is refused.
            if (out.empty()) return {std::nullopt, "it climbs out of the folder it would go into"};
            out.pop_back();
            continue;
        }
        std::string cleaned = clean_part(part);
        // This has to follow the cleaning, since trimming can produce a reserved name: "con."
        // becomes "con" and then "_con".
        if (reserved_device(cleaned)) cleaned = "_" + cleaned;
        if (cleaned.size() > kMaxPartBytes) {
            const auto dot = cleaned.rfind('.');
            std::string ext = dot == std::string::npos ? std::string() : cleaned.substr(dot);
            // An ending of 11 bytes or more, dot included, is treated as part of the name. A
            // shorter one survives the cut: a 130-byte stem with ".jpg" is cut to 116 bytes and
            // ends up at 120.
            if (ext.size() >= 11) ext.clear();
            cleaned = cut_at_char(cleaned, kMaxPartBytes - ext.size()) + ext;
        }
        // A part that was cleaned down to nothing is dropped, so "a/.../b" becomes "a/b".
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    }
    if (out.empty()) return {std::nullopt, "it has no name"};
    std::string joined;
    for (const auto& p : out) {
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return {std::move(joined), {}};
}

// The number goes before the last extension, and the folder is left alone: "trip/a.jpg" with 2
// gives "trip/a-2.jpg". A leading dot does not start an extension, so ".hidden" gives ".hidden-2".
std::string numbered_name(std::string_view path, std::uint32_t n) {
    const auto slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    const bool has_ext = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_ext ? file.substr(0, dot) : file;
    const std::string_view ext = has_ext ? file.substr(dot) : std::string_view();
    std::string numbered = fmt::format("{}-{}{}", stem, n, ext);
    if (slash == std::string_view::npos) return numbered;
    return fmt::format("{}/{}", folder, numbered);
}

// Returns the album and file name in lower case, but only for a file exactly one folder below the
// first "Google Photos". "Takeout/Google Photos/Trip/A.jpg" gives "trip" and "a.jpg"; anything
// deeper or shallower gives nothing.
std::optional<std::pair<std::string, std::string>> takeout_place(std::string_view name) {
    const auto parts = lower_components(name);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != "google photos") continue;
        if (i + 3 == parts.size()) return std::pair{parts[i + 1], parts[i + 2]};
        return std::nullopt;
    }
    return std::nullopt;
}

// The loop bound demands something below the wardrobe folder, at any depth, and the whole path
// needs at least four parts, as in "Takeout/Google Photos/Wardrobe/x.jpg".
bool is_takeout_wardrobe(std::string_view name) {
    const auto parts = lower_components(name);
    if (parts.size() < 4) return false;
    for (std::size_t i = 0; i + 2 < parts.size(); ++i)
        if (parts[i] == "google photos" && parts[i + 1] == "wardrobe") return true;
    return false;
}

// ---- the reader ----

struct Archive::Impl {
    // Owned here. zip_discard closes the archive without writing changes, and closes the
    // descriptor handed over in open.
    zip_t* za = nullptr;
    ~Impl() {
        if (za) zip_discard(za);
    }
};

// Lends the handle to the free functions below. It stays owned by the Archive, so they must not
// close it.
struct ArchiveAccess {
    static zip_t* of(Archive& a) { return a.impl_->za; }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defined here, after Impl is complete, because deleting through
// unique_ptr<Impl> needs the whole type.
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const fs::path& path) {
    // Without blocking: a named pipe would wait for a writer, for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return core::fail(
            VexloError::invalid(fmt::format("That file cannot be opened ({}).", VexloError::errno_text(errno))));
    struct stat st {};
    // The check uses the open descriptor rather than the path, so it describes the very file the
    // reader will get, even if the path is replaced meanwhile.
    const int err = ::fstat(fd, &st) != 0 ? errno
                    : S_ISDIR(st.st_mode) ? EISDIR
                    : S_ISREG(st.st_mode) ? 0
                                          : core::kNotRegular;
    if (err != 0) {
        ::close(fd);
        return core::fail(
            VexloError::invalid(fmt::format("That file cannot be opened ({}).", core::open_error_text(err))));
    }
    int zerr = 0;
    zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &zerr);
    if (!za) {
        ::close(fd);  // the reader owns the descriptor only once it opened
        return core::fail(VexloError::invalid("That is not a zip file, or it is damaged."));
    }
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    return Archive(std::move(impl));
}

// ---- listing ----

namespace {

// The mode is set only when the entry's attributes were recorded by a Unix system; without it a
// link cannot be recognised.
struct RawEntry {
    std::string name;
    zip_stat_t st{};
    std::optional<std::uint32_t> mode;
};

Result<RawEntry> read_entry(zip_t* za, zip_uint64_t i) {
    RawEntry e;
    zip_stat_init(&e.st);
    // The raw flag asks for the name bytes as stored, which leaves the choice of encoding to
    // decode_name instead of libzip.
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &e.st) != 0 || !(e.st.valid & ZIP_STAT_NAME))
        return core::fail(VexloError::invalid("That zip is damaged: one of its entries cannot be read."));
    // Finding the entry's data reads its local header.
    zip_file_t* data = zip_fopen_index(za, i, ZIP_FL_ENCRYPTED);
    if (!data) {
        const int code = zip_error_code_zip(zip_get_error(za));
        zip_error_clear(za);
        // Only methods this reader lacks are left for extraction to report.
        if (code != ZIP_ER_COMPNOTSUPP && code != ZIP_ER_ENCRNOTSUPP)
            return core::fail(VexloError::invalid("That zip is damaged: one of its entries cannot be read."));
    } else {
        zip_fclose(data);
    }
    e.name = decode_name(e.st.name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For Unix entries the upper 16 bits hold the file mode: 0xA1FF0000 shifted gives 0xA1FF, a
    // symbolic link with mode 0777.
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
        e.mode = attributes >> 16;
    return e;
}

}  // namespace

Result<ZipListing> list_zip(const fs::path& archive) { return list_zip_with(archive, ZipLimits{}); }

// An unreadable entry, too many entries or too large a total fails the whole listing. Every other
// finding marks just its own entry, which stays in the result with a skip reason.
Result<ZipListing> list_zip_with(const fs::path& archive, const ZipLimits& limits) {
    auto opened = Archive::open(archive);
    if (!opened) return core::fail(opened.error());
    zip_t* za = ArchiveAccess::of(*opened);
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) return core::fail(VexloError::invalid("That is not a zip file, or it is damaged."));
    // Tested before the reserve below, so a huge count fails here and never sizes an allocation.
    if (std::uint64_t(count) > limits.max_entries)
        return core::fail(VexloError::invalid(fmt::format("This zip has too many entries ({}).", count)));

    std::vector<RawEntry> raw;
    raw.reserve(std::size_t(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        auto e = read_entry(za, zip_uint64_t(i));
        if (!e) return core::fail(e.error());
        raw.push_back(std::move(*e));
    }

    // File names found in the "Photos from ..." folders. They are gathered before any entry is
    // judged, because an album copy may come earlier in the zip than its twin in the year folder.
    std::unordered_set<std::string> year_names;
    for (const RawEntry& e : raw) {
        auto place = takeout_place(e.name);
        if (place && place->first.starts_with("photos from ")) year_names.insert(place->second);
    }

    ZipListing out;
    out.entries.reserve(raw.size());
    std::unordered_set<std::string> used;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const RawEntry& r = raw[i];
        ZipEntry e;
        e.index = i;
        e.name = r.name;
        // A size the zip does not give becomes 0, and extraction then fails the entry as soon as
        // it yields any data.
        e.size = (r.st.valid & ZIP_STAT_SIZE) ? r.st.size : 0;
        e.compressed_size = (r.st.valid & ZIP_STAT_COMP_SIZE) ? r.st.comp_size : 0;
        e.crc32 = (r.st.valid & ZIP_STAT_CRC) ? r.st.crc : 0;
        if (r.st.valid & ZIP_STAT_MTIME) e.modified = dos_time_ms(r.st.mtime);

        // Folder entries are listed but never extracted, so their path is not made safe. Folders
        // on disk come from the paths of the files in them, which means empty ones are not made.
        if (e.name.ends_with('/') || e.name.ends_with('\\')) {
            std::string path = e.name;
            while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
            e.path = std::move(path);
            e.skip = SkipReason{SkipKind::Folder, {}};
            out.entries.push_back(std::move(e));
            continue;
        }
        // The sum stops at the maximum instead of wrapping: 10 plus 2^64 - 1 would wrap to 9 and
        // pass the limit. Files that are skipped further down count too.
        total = e.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + e.size;
        if (total > limits.max_total_bytes)
            return core::fail(VexloError::invalid("This zip would expand to too much data to extract."));

        const SafeName safe = safe_name(e.name);
        const bool encrypted = (r.st.valid & ZIP_STAT_ENCRYPTION_METHOD) && r.st.encryption_method != ZIP_EM_NONE;
        if (!safe.path) {
            // The decoded name is kept so the entry can still be shown; its skip reason keeps
            // extract_zip from using it as a path.
            e.path = e.name;
            e.skip = SkipReason{SkipKind::UnsafeName, safe.reason};
            ++out.unsafe_names;
            out.entries.push_back(std::move(e));
            continue;
        }
        e.path = *safe.path;
        const std::string lower = core::lower_case(e.path);
        const auto media = core::media_kind(e.path);
        // 0xF000 masks the file type and 0xA000 is a symbolic link. The first match in this chain
        // wins, so an encrypted zip inside the archive counts as encrypted, not as an archive.
        if (r.mode && (*r.mode & 0xF000) == 0xA000) {
            e.skip = SkipReason{SkipKind::Link, {}};
        } else if (encrypted) {
            e.skip = SkipReason{SkipKind::Encrypted, {}};
            ++out.encrypted;
        } else if (ends_with_zip(lower)) {
            e.skip = SkipReason{SkipKind::Archive, {}};
            ++out.archives;
        } else if (media && is_takeout_wardrobe(e.name)) {
            e.skip = SkipReason{SkipKind::TakeoutWardrobe, {}};
        } else if (auto place = media ? takeout_place(e.name) : std::nullopt;
                   place && !place->first.starts_with("photos from ") && year_names.contains(place->second)) {
            // The match is by file name alone, ignoring case: "Trip/A.jpg" is skipped when some
            // "Photos from ..." folder has "a.jpg". An album photo with no such twin is kept.
            e.skip = SkipReason{SkipKind::TakeoutCopy, {}};
        } else if (!media) {
            e.skip = SkipReason{SkipKind::NotMedia, {}};
            ++out.other;
        } else {
            e.kind = media;
            // At least 1, so an entry with a missing or zero compressed size still gets a usable
            // limit.
            const std::uint64_t c = e.compressed_size <= 1 ? 1 : e.compressed_size;
            // Guards the multiplication below. When the product would not fit in 64 bits, no size
            // could exceed it, so the entry passes.
            const bool fits = c <= std::numeric_limits<std::uint64_t>::max() / limits.max_ratio;
            // Files up to 1 MiB are exempt. With a ratio of 100, 20,000 compressed bytes allow
            // 2,000,000, so a 3,000,000-byte entry is too big.
            if (limits.max_ratio > 0 && e.size > kMiB && fits && e.size > c * limits.max_ratio) {
                e.skip = SkipReason{SkipKind::TooBig, {}};
                ++out.too_big;
            } else {
                // Lower-case keys make "A.jpg" and "a.jpg" clash, as they would on a file system
                // that ignores case; the second becomes "a-1.jpg". Each try numbers the original
                // path, giving "a-2" and not "a-1-2".
                std::string key = lower;
                for (std::uint32_t k = 1; used.contains(key); ++k) {
                    e.path = numbered_name(*safe.path, k);
                    key = core::lower_case(e.path);
                }
                used.insert(std::move(key));
                out.bytes += e.size;
                ++(*media == core::MediaKind::Video ? out.videos : out.photos);
            }
        }
        out.entries.push_back(std::move(e));
    }
    return out;
}

// ---- extraction ----

namespace {

// Shared by all extractions in this process, so no two of them get the same number; the process id
// in the name keeps other processes apart.
std::atomic<std::uint64_t> g_part_counter{0};

}  // namespace

std::string extract_part_name(std::uint64_t n) {
    return fmt::format("{}{}-{}.part", kExtractPartPrefix, ::getpid(), n);
}

namespace {

ExtractOutcome failed(std::string reason) { return {ExtractOutcome::Kind::Failed, 0, std::move(reason)}; }

// Opens (making when missing) each folder below `root` without following a
// link, so an entry can never write outside the destination.
Result<core::UniqueFd> open_folders(int root, const std::vector<std::string>& parts) {
    // A duplicate, so the caller gets a descriptor of its own even when there are no folders to
    // open and the entry goes straight into the root.
    core::UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!at) return core::fail(VexloError::from_errno(errno));
    for (const std::string& p : parts) {
        // An existing name is accepted for now; the openat below then fails if it is a link or not
        // a folder.
        if (::mkdirat(at.get(), p.c_str(), 0777) != 0 && errno != EEXIST)
            return core::fail(VexloError::from_errno(errno));
        core::UniqueFd next(::openat(at.get(), p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return core::fail(VexloError::from_errno(errno));
        at = std::move(next);
    }
    return at;
}

}  // namespace

// Each return before the commit at the end leaves no file under the entry's final name, though
// folders made on the way stay. The callback gets the running total for this entry, not the size
// of the last chunk.
ExtractOutcome extract_one(Archive& archive, const ZipEntry& entry, const fs::path& dest, const std::atomic<bool>& stop,
                           const std::function<void(std::uint64_t)>& on_chunk) {
    std::vector<std::string> parts;
    for (const auto& c : fs::path(entry.path)) {
        const std::string s = c.string();
        // Checked again here, so the function does not depend on the entry's path having come from
        // safe_name.
        if (s.empty() || s == "." || s == ".." || s == "/") return failed("its name is not a plain relative path");
        parts.push_back(s);
    }
    if (parts.empty() || fs::path(entry.path).is_absolute()) return failed("its name is not a plain relative path");
    const std::string file_name = core::lossy_utf8(parts.back());
    parts.pop_back();

    core::UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return failed(fmt::format("cannot make the folder ({})", VexloError::errno_text(errno)));
    auto folder = open_folders(root.get(), parts);
    if (!folder) return failed(fmt::format("cannot make the folder ({})", folder.error().text()));
    const int dir = folder->get();

    zip_file_t* data = zip_fopen_index(ArchiveAccess::of(archive), entry.index, 0);
    if (!data) {
        const std::string why = zip_error_strerror(zip_get_error(ArchiveAccess::of(archive)));
        zip_error_clear(ArchiveAccess::of(archive));
        return failed(fmt::format("cannot be read ({})", why));
    }
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{data};

    // A part name of this job alone, never one that is already there.
    std::optional<core::PartFile> out;
    // Every try takes a new number. Only a name that is already there, such as one left by an
    // earlier process with the same id, leads to another try.
    for (int tries = 0; tries < 100 && !out; ++tries) {
        auto made = core::PartFile::create_in(dir, extract_part_name(g_part_counter.fetch_add(1)));
        if (made)
            out.emplace(std::move(*made));
        else if (made.error() != EEXIST)
            return failed(fmt::format("cannot write ({})", VexloError::errno_text(made.error())));
    }
    if (!out) return failed(fmt::format("cannot write ({})", VexloError::errno_text(EEXIST)));
    const auto write_failed = [](int err) {
        if (core::is_disk_full(err)) return failed("the disk is full");
        return failed(fmt::format("cannot write ({})", VexloError::errno_text(err)));
    };

    // The check inside the loop runs only after a chunk was written, so an empty entry would
    // otherwise never notice a stop.
    if (stop.load(std::memory_order_acquire)) return {ExtractOutcome::Kind::Stopped, 0, {}};
    std::vector<char> buffer(kMiB);
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(data, buffer.data(), buffer.size());
        if (n < 0) {
            zip_error_t* err = zip_file_get_error(data);
            const int code = zip_error_code_zip(err);
            if (code == ZIP_ER_CRC) return failed("is damaged (its checksum is wrong)");
            // libzip uses one code for any inconsistency, so the bytes read so far decide whether
            // the message says shorter or larger.
            if (code == ZIP_ER_INCONS && total < entry.size) return failed("is shorter than the zip says it is");
            if (code == ZIP_ER_INCONS && total > entry.size) return failed("is larger than the zip says it is");
            return failed(fmt::format("cannot be read ({})", zip_error_strerror(err)));
        }
        if (n == 0) break;
        total += std::uint64_t(n);
        // Tested before the write, so the part file never receives more than the listed size: with
        // 1,000 listed, a first chunk of 1,200 fails unwritten.
        if (total > entry.size) return failed("is larger than the zip says it is");
        if (auto w = out->write(buffer.data(), std::size_t(n)); !w) return write_failed(w.error());
        if (on_chunk) on_chunk(total);
        if (stop.load(std::memory_order_acquire)) return {ExtractOutcome::Kind::Stopped, 0, {}};
    }
    // Data that simply ends early arrives as a normal end of file, so the length is compared once
    // more.
    if (total < entry.size) return failed("is shorter than the zip says it is");
    if (entry.modified && *entry.modified >= 0) {
        // Split into seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns. Times before
        // 1970 are left out by the test above, which also keeps the remainder from being negative.
        const std::int64_t ms = *entry.modified;
        out->set_mtime({time_t(ms / 1000), long(ms % 1000) * 1000000L});  // the file is good without its time
    }
    if (auto done = out->finish(); !done) return write_failed(done.error());

    // The first free name; a file that appeared meanwhile is never replaced.
    std::string target = file_name;
    // The listing made names unique within the zip; this handles files already in the folder. If
    // "a.jpg" is taken it tries "a-1.jpg", then "a-2.jpg". Trying the commit itself leaves no gap
    // between finding a free name and using it.
    for (std::uint32_t n = 1;; ++n) {
        auto named = out->commit(target, core::PartFile::Replace::Never);
        if (named) break;
        if (named.error() != EEXIST || n == std::numeric_limits<std::uint32_t>::max())
            return failed(fmt::format("cannot be put in place ({})", VexloError::errno_text(named.error())));
        target = numbered_name(file_name, n);
    }
    return {ExtractOutcome::Kind::Done, total, {}};
}

// Fails only when the archive cannot be opened or the destination cannot be made. Trouble with
// single entries, and a stop, are told in the report instead.
Result<ExtractReport> extract_zip(const fs::path& archive, const ZipListing& listing, const fs::path& dest,
                                  const std::atomic<bool>& stop, const OnExtract& on_progress) {
    auto opened = Archive::open(archive);
    if (!opened) return core::fail(opened.error());
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest, ec))
        return core::fail(VexloError::invalid(
            fmt::format("The Inbox folder cannot be made ({}).", ec ? ec.message() : VexloError::errno_text(ENOTDIR))));

    // Points into the caller's listing, which is not changed during the run. Collecting first
    // gives the totals for the very first progress report.
    std::vector<const ZipEntry*> work;
    std::uint64_t bytes_total = 0;
    for (const ZipEntry& e : listing.entries) {
        if (e.skip) continue;
        work.push_back(&e);
        bytes_total += e.size;
    }
    const auto report = [&](const ExtractProgress& p) {
        if (on_progress) on_progress(p);
    };

    ExtractReport out;
    ExtractProgress p{0, work.size(), 0, bytes_total, 0, 0};
    // Set one second back so that the first chunk is already past the 150 ms pause and gets
    // reported.
    auto last_chunk = Clock::now() - std::chrono::seconds(1);
    for (std::size_t i = 0; i < work.size(); ++i) {
        const ZipEntry& e = *work[i];
        if (stop.load(std::memory_order_acquire)) {
            out.stopped = true;
            break;
        }
        p.done = i;
        report(p);
        const std::uint64_t before = p.bytes_done;
        const auto on_chunk = [&](std::uint64_t written) {
            const auto now = Clock::now();
            if (now - last_chunk < std::chrono::milliseconds(150)) return;
            last_chunk = now;
            // A copy, because p counts only entries that are finished; the bytes of the current
            // one are added for this report alone.
            ExtractProgress q = p;
            q.bytes_done = std::min(before + written, bytes_total);
            report(q);
        };
        ExtractOutcome r = extract_one(*opened, e, dest, stop, on_chunk);
        if (r.kind == ExtractOutcome::Kind::Stopped) {
            out.stopped = true;
            break;
        }
        // The listed size is added for failed entries too, so progress still reaches the total.
        // The bytes in the final report count only files that were put in place.
        p.bytes_done += e.size;
        if (r.kind == ExtractOutcome::Kind::Done) {
            ++out.extracted;
            out.bytes += r.bytes;
            ++(e.kind == core::MediaKind::Video ? p.videos : p.photos);
        } else {
            ++out.failed;
            if (out.problems.size() < kMaxProblems) out.problems.push_back(fmt::format("{} {}", e.name, r.reason));
        }
    }
    // After a stop, only entries that finished or failed count as done; the interrupted one does
    // not.
    p.done = out.stopped ? out.extracted + out.failed : work.size();
    report(p);
    return out;
}

}  // namespace vexlo::index::zipsrc
