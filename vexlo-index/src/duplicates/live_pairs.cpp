// Pairing the clips of live photos with their stills.
#include "vexlo/index/duplicates/live_pairs.hpp"

#include <filesystem>
#include <unordered_map>
#include <vector>

#include "storage/shared_queries.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

namespace live {

namespace {

// Changes A to Z only, whatever the locale; the bytes of other UTF-8 characters stay as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The extension includes its dot, so "mov" means four characters. Testing the size first also
// keeps substr(1) from throwing on a path without an extension.
bool is_mov(std::string_view path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext.size() == 4 && equal_ascii_nocase(std::string_view(ext).substr(1), "mov");
}

}  // namespace

// Both sides need a time, but the cameras count against a pair only when both are known and
// differ.
bool is_pair(const Side& a, const Side& b) {
    if (!a.taken_at || !b.taken_at) return false;
    if (a.camera && !a.camera->empty() && b.camera && !b.camera->empty() && !equal_ascii_nocase(*a.camera, *b.camera))
        return false;
    const std::int64_t d = *a.taken_at - *b.taken_at;
    // The distance to a whole number of hours, made non-negative, so that times written in zones
    // whole hours apart still match, give or take a second. For d = -3599 the remainder is 1, a
    // pair; for d = 7200 it is 0, a pair; for d = 19800 (5 h 30 min) it is 1800, no pair. The size
    // limit lets through at most 14 hours and one second.
    const std::int64_t r = ((d % 3600) + 3600) % 3600;
    const std::int64_t size = d < 0 ? -d : d;
    return (r == 0 || r == 1 || r == 3599) && size < 50402;
}

// The folder and the extension are dropped, so "/a/IMG_1.MOV" and "/b/img_1.heic" both give
// "img_1".
std::string stem_of(std::string_view path) { return core::lower_case(std::filesystem::path(path).stem().string()); }

// For patterns used with ESCAPE '\': "img_1" becomes "img\_1". Unescaped, the underscore would
// match any character.
std::string like_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace live

// Returns how many clips were newly marked. Clips that are already live are not read again, so a
// repeated call only looks at the rest.
Result<std::int64_t> DuplicateStore::pair_live_clips() const {
    struct Clip {
        std::int64_t id;
        std::string path;
        live::Side side;
    };
    std::vector<Clip> clips;
    {
        auto c = conn();
        // The short clips' own index (its condition written out, as a partial
        // index needs): the writer is held for the clips, not the library.
        static_assert(live::kLongestClipMs == 4000, "idx_photos_short_clips names the longest clip");
        auto rows = all_rows(query(*c,
                                   "SELECT id, path, taken_at, camera FROM photos INDEXED BY idx_photos_short_clips "
                                   "WHERE kind = 1 AND missing = 0 AND live = 0 AND duration_ms > 0 AND "
                                   "duration_ms <= 4000"),
                             [](sql::Statement& s) {
                                 return Clip{s.int64(0), s.text(1), {s.opt_int64(2), s.opt_text(3)}};
                             });
        if (!rows) return core::fail(rows.error());
        for (auto& clip : *rows) {
            if (live::is_mov(clip.path)) clips.push_back(std::move(clip));
        }
    }
    if (clips.empty()) return 0;
    // One stem can belong to several stills, for example in different folders, so each entry keeps
    // them all and is_pair decides.
    std::unordered_map<std::string, std::vector<live::Side>> stills;
    {
        // Every present still, read on a reader: the writer is not held while a large library is walked.
        auto c = read_conn();
        auto st = query(*c, "SELECT path, taken_at, camera FROM photos WHERE kind = 0 AND missing = 0");
        if (!st) return core::fail(st.error());
        auto walked = each_row(*st, [&] {
            stills[live::stem_of(st->text(0))].push_back(live::Side{st->opt_int64(1), st->opt_text(2)});
        });
        if (!walked) return core::fail(walked.error());
    }
    std::vector<std::int64_t> paired;
    for (const auto& clip : clips) {
        auto it = stills.find(live::stem_of(clip.path));
        if (it == stills.end()) continue;
        for (const auto& still : it->second) {
            if (live::is_pair(clip.side, still)) {
                paired.push_back(clip.id);
                // One fitting still is enough; going on could list the clip twice and make the
                // returned count too high.
                break;
            }
        }
    }
    if (paired.empty()) return 0;
    // Marking and hiding in one transaction: a clip is never left marked and shown.
    auto c = conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    for (const auto id : paired) {
        if (auto st = run(*c, "UPDATE photos SET live = 1 WHERE id = ?1", id); !st) return core::fail(st.error());
    }
    if (auto hidden = hide_rows(*c, paired); !hidden) return core::fail(hidden.error());
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return std::int64_t(paired.size());
}

// Looks the other way, from a still to its clip, and finds only clips that pair_live_clips has
// marked. An unknown id, a video or a still without a clip gives an empty optional, not an error.
Result<std::optional<core::Photo>> DuplicateStore::live_clip_of(std::int64_t photo_id) const {
    auto photo = PhotoStore(db()).get_photo(photo_id);
    if (!photo) return core::fail(photo.error());
    if (!*photo || (*photo)->meta.kind == core::MediaKind::Video) return std::optional<core::Photo>{};
    const std::string stem = live::stem_of((*photo)->path);
    if (stem.empty()) return std::optional<core::Photo>{};
    const live::Side still{(*photo)->meta.taken_at, (*photo)->meta.camera};
    std::optional<std::int64_t> clip;
    {
        auto c = conn();
        // LIKE only narrows the rows: "%img\_1.mov" also finds "/a/myimg_1.mov". The stem is
        // therefore compared in full below, and time and camera are tested again, since a clip of
        // the same name may belong to another still.
        auto rows = all_rows(query(*c,
                                   "SELECT id, path, taken_at, camera FROM photos WHERE kind = 1 AND missing = 0 AND "
                                   "live = 1 AND lower(path) LIKE ?1 ESCAPE '\\'",
                                   "%" + live::like_name(stem) + ".mov"),
                             [](sql::Statement& s) {
                                 return std::tuple{s.int64(0), s.text(1), live::Side{s.opt_int64(2), s.opt_text(3)}};
                             });
        if (!rows) return core::fail(rows.error());
        for (const auto& [id, path, side] : *rows) {
            if (live::stem_of(path) == stem && live::is_pair(side, still)) {
                clip = id;
                break;
            }
        }
    }
    if (!clip) return std::optional<core::Photo>{};
    return PhotoStore(db()).get_photo(*clip);
}

}  // namespace vexlo::index
