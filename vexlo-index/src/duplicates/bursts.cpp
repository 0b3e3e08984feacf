/*
 * Finds series of photos shot in quick succession. DuplicateStore::bursts loads dated candidates
 * from the database and drops those whose date the date rules call odd. frames_only then removes
 * edited copies and second files of the same shot, and group_bursts sorts what is left and cuts it
 * into runs by time, place and camera. The finished groups are returned with the newest first.
 */
#include "vexlo/index/duplicates/bursts.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

namespace bursts {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view file_name(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view directory(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string_view{} : path.substr(0, at);
}

// Only the last extension goes: "a.tar.gz" gives "a.tar".
std::string_view stem(std::string_view path) {
    const auto name = file_name(path);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> ends) {
    return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return s.ends_with(e); });
}

// What sorts and compares frames: the lower-cased directory is worked out once per photo.
struct Frame {
    core::Photo photo;
    std::string dir;
    std::optional<int> ms;
};

}  // namespace

// Expects a lower-cased stem without extension, as frames_only passes it; "IMG_E1234" in capitals
// would not match.
bool is_edit_copy(std::string_view s) {
    if (s.find("(edited") != std::string_view::npos || s.find("(edit)") != std::string_view::npos) return true;
    if (ends_with_any(s, {"-edited", "_edited", "-edit", "-effects", "-collage", "-mix", "-animation", " copy", "-copy",
                          "_copy"}))
        return true;
    // The size test is needed because all_of is true for an empty range, so a bare "img_e" would
    // pass.
    if (s.starts_with("img_e") && s.size() > 5 && std::all_of(s.begin() + 5, s.end(), is_digit)) return true;
    // Matches "-e" and six letters or digits at the end, as in "img-e1a2b3c", with at least one
    // character in front.
    if (s.size() > 8) {
        const auto tail = s.substr(s.size() - 8);
        if (tail[0] == '-' && tail[1] == 'e' &&
            std::all_of(tail.begin() + 2, tail.end(), [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }))
            return true;
    }
    // Matches a numbered copy such as "img_1 (2)"; empty brackets or "(2a)" do not count.
    if (s.ends_with(')')) {
        const auto inner = s.substr(0, s.size() - 1);
        const auto open = inner.rfind(" (");
        if (open != std::string_view::npos) {
            const auto digits = inner.substr(open + 2);
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) return true;
        }
    }
    return false;
}

// Looks for eight digits, an underscore and nine digits, and returns the last three as
// milliseconds: "PXL_20230101_120000123.jpg" gives 123. The first match in the name wins.
std::optional<int> name_ms(std::string_view path) {
    const auto name = file_name(path);
    if (name.size() < 19) return std::nullopt;
    // 18 bytes of stamp and at least one after it.
    for (std::size_t i = 0; i + 18 < name.size(); ++i) {
        bool ok = true;
        for (std::size_t k = 0; k < 18 && ok; ++k) {
            ok = k == 8 ? name[i + k] == '_' : is_digit(name[i + k]);
        }
        if (ok) return (name[i + 15] - '0') * 100 + (name[i + 16] - '0') * 10 + (name[i + 17] - '0');
    }
    return std::nullopt;
}

// Two files with the same folder, directory and stem, such as IMG_1.CR2 and img_1.jpg, count as
// one frame. The first in input order stays, so the caller's sorting decides which one.
std::vector<core::Photo> frames_only(std::vector<core::Photo> photos) {
    std::set<std::tuple<std::int64_t, std::string, std::string>> seen;
    std::vector<core::Photo> out;
    out.reserve(photos.size());
    for (auto& p : photos) {
        std::string s = core::lower_case(stem(p.path));
        if (is_edit_copy(s)) continue;
        if (!seen.emplace(p.folder_id, core::lower_case(directory(p.path)), std::move(s)).second) continue;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::vector<core::Photo>> group_bursts(std::vector<core::Photo> photos) {
    std::vector<Frame> frames;
    frames.reserve(photos.size());
    for (auto& p : photos) {
        // The directory and the milliseconds are taken from the path before the photo is moved
        // into its frame.
        std::string dir = core::lower_case(directory(p.path));
        const auto ms = name_ms(p.path);
        frames.push_back(Frame{std::move(p), std::move(dir), ms});
    }
    // Photos that could share a run become neighbours, so one pass comparing each frame with the
    // last is enough. Within the same second the path decides the order.
    std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) {
        return std::tie(a.photo.folder_id, a.dir, a.photo.meta.camera, a.photo.meta.taken_at, a.photo.path) <
               std::tie(b.photo.folder_id, b.dir, b.photo.meta.camera, b.photo.meta.taken_at, b.photo.path);
    });
    std::vector<std::vector<core::Photo>> out;
    // Points into frames, which must not grow or be reordered from here on.
    std::vector<const Frame*> run;
    // Ends the run and keeps it only with three or more frames that are either all stamped with
    // milliseconds or dense enough. The span counts both end seconds, so it is at least 1: six
    // frames over seconds 0 to 3 give 6 / 4 = 1.5 and stay, three over seconds 0 to 2 give 1.0 and
    // go.
    const auto close = [&] {
        if (run.size() >= 3) {
            const bool all_named =
                std::all_of(run.begin(), run.end(), [](const Frame* f) { return f->ms.has_value(); });
            const double span = double(*run.back()->photo.meta.taken_at + 1 - *run.front()->photo.meta.taken_at);
            if (all_named || double(run.size()) / span >= 1.5) {
                std::vector<core::Photo> burst;
                burst.reserve(run.size());
                for (const Frame* f : run) burst.push_back(f->photo);
                out.push_back(std::move(burst));
            }
        }
        run.clear();
    };
    for (const Frame& f : frames) {
        // Undated frames never enter a run, which lets the code here and in close read taken_at
        // unchecked.
        if (!f.photo.meta.taken_at) continue;
        bool joins = false;
        if (!run.empty()) {
            const Frame& last = *run.back();
            const Frame& first = *run.front();
            const std::int64_t t = *f.photo.meta.taken_at;
            // With milliseconds on both sides the gap may be 600 ms at most: 10 s and 900 ms to 11
            // s and 200 ms is 1000 + 200 - 900 = 300, so it joins. Otherwise whole seconds are
            // compared and a difference of 1 still joins.
            const bool quick = f.ms && last.ms ? (t - *last.photo.meta.taken_at) * 1000 + *f.ms - *last.ms < 601
                                               : t - *last.photo.meta.taken_at <= 1;
            // The 30 seconds count from the first frame, so long steady shooting is cut into
            // several runs.
            joins = f.photo.folder_id == last.photo.folder_id && f.photo.meta.camera == last.photo.meta.camera &&
                    f.dir == last.dir && quick && t - *first.photo.meta.taken_at <= 30;
        }
        if (!joins) close();
        run.push_back(&f);
    }
    // The last run has no following frame to close it.
    close();
    return out;
}

}  // namespace bursts

Result<std::vector<std::vector<core::Photo>>> DuplicateStore::bursts(std::int64_t now) const {
    static const std::string text = fmt::format(
        "SELECT {} FROM photos WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND taken_at >= ?1 AND "
        "taken_at < ?2 ORDER BY folder_id, taken_at, path",
        PHOTO_COLS);
    std::vector<core::Photo> photos;
    {
        auto c = read_conn();
        auto st = query(*c, text, bursts::kEarliest, now + 86400);
        if (!st) return core::fail(st.error());
        auto rows = photos_of(*st);
        if (!rows) return core::fail(rows.error());
        photos = std::move(*rows);
    }
    const auto rules = SettingStore(db()).date_rules();
    // Photos sharing a placeholder date would sit in the same second and look like a burst.
    std::erase_if(photos, [&](const core::Photo& p) { return p.meta.taken_at && rules.is_odd(*p.meta.taken_at); });
    auto found = bursts::group_bursts(bursts::frames_only(std::move(photos)));
    // Each group has at least three frames, so front() is valid.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.front().meta.taken_at.value_or(INT64_MIN) > b.front().meta.taken_at.value_or(INT64_MIN);
    });
    return found;
}

}  // namespace vexlo::index
