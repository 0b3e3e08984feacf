// Facet counts checked against a plain count over the fixture's rows: the
// fixture keeps every row in memory, and `expected` counts each facet the slow
// way, so any view, switch choice and hidden setting can be compared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "facets/facet_columns.hpp"
#include "test_library.hpp"
#include "test_writer.hpp"
#include "vexlo/core/camera.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/camera_names.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {
namespace {

// Base instant for every date in the fixture. It does not fall on a UTC midnight, so the windows
// built as T0 + n * DAY run from that time of day, not over calendar days.
constexpr std::int64_t T0 = 1'650'000'000;
constexpr std::int64_t DAY = 86'400;

// One photos row together with what its side tables hold (tags, faces, picks, user tags). The
// plain count reads only this, so whatever SetUp writes to the database must be mirrored here.
struct Row {
    std::int64_t id = 0;
    std::int64_t folder = 0;
    bool video = false;
    // Empty is stored as NULL and stands for an undated item, which since and until both reject.
    std::optional<std::int64_t> taken;
    std::optional<std::string> camera;
    // Two separate optionals, so that a row can hold a latitude without a longitude.
    std::optional<double> lat, lon;
    bool missing = false, dup = false;
    // 0 shows in every view, 1 only with hidden items shown, 2 only in a folder view with hidden
    // items shown, and 3 in none; in_base spells this out.
    int hidden = 0;
    // 3 is what the "private" choice admits; 0 counts as "new", but only in the feeds folder.
    int share = 0;
    std::set<std::string> tags;
    std::set<std::int64_t> people;
    bool picked = false;
    std::set<std::string> utags;  // lower case: the column compares without case
};

// Folds only A to Z, as SQLite's NOCASE does, and does not depend on the locale.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// An empty text becomes '' and so stays distinct from NULL. The text goes in as it stands, so a
// fixture text must hold no apostrophe.
std::optional<std::string> quoted(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return "'" + *s + "'";
}

// Two independent answers to compare with: `expected` walks rows_ in C++, `sql_counts` lets SQLite
// group over the base queries. Both build a whole FacetCounts, so a test can compare every facet
// at once.
class Facets : public testing::LibraryTest {
protected:
    // Random rows only: SetUp appends three fixed ones, so rows_ ends up with 243.
    static constexpr int N = 240;

    // Rows are first built in memory, then inserted, and each id is read back into its Row. The
    // folders come first because the rows refer to their ids.
    void SetUp() override {
        LibraryTest::SetUp();
        folders_ = {folder("/a"), folder("/b"), folder("/c")};
        feeds_ = folders_[2];
        // Only one folder is marked, because the "new" share choice must admit unshared items
        // there and nowhere else.
        exec(fmt::format("UPDATE folders SET feeds_master = 1 WHERE id = {}", feeds_));
        ASSERT_TRUE(SettingStore(db()).set_setting("master_folder", "/sync"));

        // Raw camera texts: two spellings of one model, a vendor with two
        // models, a camera without a known vendor, one that normalises to nothing.
        const std::vector<std::optional<std::string>> cameras = {
            "NIKON D750", "Nikon D850", "Canon EOS R", "CANON EOS R", "iPhone 13", "Mystery Cam X", "", std::nullopt};
        std::mt19937 rng(7);  // its output sequence is fixed by the standard
        // Takes the remainder of the raw output because the standard leaves the algorithms of its
        // distributions open. Each call uses up one draw, so adding, removing or moving a call
        // changes all the random values after it.
        const auto one_in = [&](unsigned n) { return rng() % n == 0; };
        for (int i = 0; i < N; ++i) {
            Row r;
            r.folder = folders_[rng() % 3];
            r.video = one_in(4);
            // About one row in eight stays undated. The others fall from T0 up to, but not
            // including, T0 + 400 days, at any second of the day.
            if (!one_in(8)) r.taken = T0 + std::int64_t(rng() % 400) * DAY + std::int64_t(rng() % DAY);
            r.camera = cameras[rng() % cameras.size()];
            if (!one_in(4)) {
                // Whole degrees from 40 to 48, so that rows lie exactly on box edges such as 41
                // and 48 and show whether the edges are inclusive.
                r.lat = 40.0 + rng() % 9;
                // Either 170 to 179 or -180 to -171, so the rows sit on both sides of the date
                // line and a box that crosses it has something to find on each.
                r.lon = one_in(2) ? 170.0 + rng() % 10 : -180.0 + rng() % 10;
                if (one_in(10)) r.lon.reset();  // half a position counts as none
            }
            r.missing = one_in(15);
            r.dup = one_in(12);
            r.hidden = one_in(9) ? 1 : 0;
            r.share = std::array{0, 3, 4}[rng() % 3];
            // The draws are independent, so one row can carry both "dog" and "cat"; a tag group
            // holding both must still count it once.
            for (const auto& [tag, n] : {std::pair{"dog", 2u}, {"beach", 3u}, {"cat", 4u}, {"Sky", 5u}}) {
                if (one_in(n)) r.tags.insert(tag);
            }
            for (const auto& [person, n] : {std::pair{1, 3u}, {2, 4u}, {3, 5u}}) {
                if (one_in(n)) r.people.insert(person);
            }
            r.picked = one_in(3);
            if (one_in(3)) r.utags.insert("trip");
            if (one_in(4)) r.utags.insert("family");
            rows_.push_back(std::move(r));
        }
        // Cameras that the camera facet leaves out: only on a duplicate, only
        // on a missing file, only on an import-source item.
        rows_.push_back(Row{.folder = folders_[0], .camera = "PENTAX K-1", .dup = true});
        rows_.push_back(Row{.folder = folders_[0], .camera = "Sony ILCE-7", .missing = true});
        rows_.push_back(Row{.folder = folders_[1], .camera = "Ricoh GR III", .hidden = 2});

        exec("BEGIN");  // one commit for the whole fixture
        exec("INSERT INTO people(id, name, centroid) VALUES (1, 'Ann', x''), (2, 'Bo', x''), (3, NULL, x'')");
        // Numbers the paths, so that no two rows share one.
        std::int64_t n = 0;
        for (auto& r : rows_) {
            // Writes an empty optional as the SQL word NULL, without quotes.
            const auto num = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("NULL"); };
            exec(
                fmt::format("INSERT INTO photos(folder_id, path, size, mtime, taken_at, camera, gps_lat, gps_lon, "
                            "missing, kind, dup, hidden, share) VALUES ({}, '/p/{}.jpg', 1, 1, {}, {}, {}, {}, {}, "
                            "{}, {}, {}, {})",
                            r.folder, n++, num(r.taken), quoted(r.camera).value_or("NULL"), num(r.lat), num(r.lon),
                            int(r.missing), int(r.video), int(r.dup), r.hidden, r.share));
            // Must come right after the photo's own insert: the tag, face and pick inserts below
            // can each change what last_insert_rowid returns.
            r.id = scalar("SELECT last_insert_rowid()");
            for (const auto& t : r.tags) {
                exec(fmt::format("INSERT INTO photo_tags(photo_id, tag, score) VALUES ({}, '{}', 0.5)", r.id, t));
            }
            for (const auto p : r.people) {
                // Two faces of one person on a photo count once.
                exec(
                    fmt::format("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES "
                                "({0}, 0, 0, 1, 1, 1, x'', {1}), ({0}, 0, 0, 1, 1, 1, x'', {1})",
                                r.id, p));
            }
            // Ids 3, 9, 15 and so on get a face that belongs to nobody. It is not noted in the
            // Row, because a face without a person must add to no person's count.
            if (r.id % 6 == 3) {
                exec(
                    fmt::format("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES "
                                "({}, 0, 0, 1, 1, 1, x'')",
                                r.id));
            }
            if (r.picked) exec(fmt::format("INSERT INTO picks(photo_id, picked_at) VALUES ({}, 1)", r.id));
            for (const auto& t : r.utags) {
                // Stored in another case than the choice asks for.
                exec(fmt::format("INSERT INTO user_tags(photo_id, tag) VALUES ({}, '{}')", r.id,
                                 t == "trip" ? "Trip" : t));
            }
        }
        exec("COMMIT");
    }

    // What a base admits, written out plainly.
    bool in_base(const Row& r, const ViewFilter& v, FacetBase::Without w, const FacetSwitches& s,
                 bool show_hidden) const {
        // Leaving the folder out does more than admit other folders: the base then also follows
        // the stricter hidden rule of a view over the whole library.
        const bool by_folder = !w.folder && v.folder_id;
        // Missing files and duplicates stay out whatever the view, the switches and the hidden
        // setting say.
        if (r.missing || r.dup) return false;
        // With hidden items shown, a row with hidden = 2 passes in a folder view but not in a
        // library view; with them not shown, only hidden = 0 passes in either.
        if (show_hidden ? (by_folder ? r.hidden == 3 : r.hidden >= 2) : r.hidden != 0) return false;
        if (by_folder && r.folder != *v.folder_id) return false;
        if (!w.kind && v.kind && r.video != (*v.kind == core::MediaKind::Video)) return false;
        // The limit is inclusive: with max_id 160 the row with id 160 still counts.
        if (v.max_id && r.id > *v.max_id) return false;
        // UNDATED_SINCE is a marker, not a time: it asks for rows without a date, and `until` is
        // then not looked at.
        if (!w.dates && v.since == UNDATED_SINCE) {
            if (r.taken) return false;
        } else if (!w.dates) {
            // The range takes its start and leaves out its end, so adjoining ranges share no row.
            // An undated row fails as soon as either limit is set.
            if (v.since && !(r.taken && *r.taken >= *v.since)) return false;
            if (v.until && !(r.taken && *r.taken < *v.until)) return false;
        }
        // A box admits only rows with both coordinates, and a row exactly on an edge is inside.
        if (v.bounds) {
            const auto& b = *v.bounds;  // the fixture's boxes are already normal
            if (!r.lat || !r.lon || *r.lat < b.south || *r.lat > b.north) return false;
            // When west is greater than east the box crosses the date line, and one side is
            // enough. For west 172 and east -173, 175 passes the first test, -175 passes the
            // second, and -171 fails both.
            const bool lon_in =
                b.west <= b.east ? (*r.lon >= b.west && *r.lon <= b.east) : (*r.lon >= b.west || *r.lon <= b.east);
            if (!lon_in) return false;
        }
        // Compared with case, unlike user tags: "sky" does not find a row tagged "Sky".
        if (s.tag && !r.tags.contains(*s.tag)) return false;
        if (s.person && !r.people.contains(*s.person)) return false;
        // The choice is either a full normalised name or "vendor:" plus a vendor. A camera without
        // a known vendor has an empty one, so the bare "vendor:" selects exactly those.
        if (s.camera) {
            const auto cam = camera_of(r);
            if (!cam || (cam->second != *s.camera && "vendor:" + cam->first != *s.camera)) return false;
        }
        // Only the exact word "location" narrows the base; "LOCATION" or "date" passes every row
        // on. The share values below work the same way, so "public" changes nothing.
        if (s.missing == "location" && r.lat && r.lon) return false;
        if (s.share == "private" && r.share != 3) return false;
        if (s.share == "new" && !(r.share == 0 && r.folder == feeds_)) return false;
        if (s.utag) {
            // A null tag name means that the choice is for picked items rather than for a tag.
            if (const auto* name = s.utag->tag_name()) {
                if (!r.utags.contains(lower(*name))) return false;
            } else if (!r.picked) {
                return false;
            }
        }
        return true;
    }

    // (vendor, name) of a row's camera as the camera table knows it.
    std::optional<std::pair<std::string, std::string>> camera_of(const Row& r) const {
        if (!r.camera || r.camera->empty()) return std::nullopt;
        // A camera is known if any row with hidden below 2 carries the same raw text, even a
        // missing or duplicate one. "Ricoh GR III" sits only on a row with hidden = 2, so it is
        // not known.
        const bool known =
            std::any_of(rows_.begin(), rows_.end(), [&](const Row& o) { return o.hidden < 2 && o.camera == r.camera; });
        // Normalising comes before the vendor lookup, so differently spelled texts of one model
        // end up under one vendor and name.
        const std::string name = core::normalize_camera(*r.camera);
        if (!known || name.empty()) return std::nullopt;
        return std::pair{std::string(core::camera_vendor(name).value_or("")), name};
    }

    // Each facet leaves its own choice out of its base, so its other values keep their counts.
    // With tag "dog" chosen, "beach" is counted over rows with or without "dog", while the folders
    // count only rows with "dog".
    core::FacetCounts expected(const ViewFilter& view, const FacetRequest& q, bool show_hidden) const {
        const FacetSwitches all{q.tag, q.person, q.camera, q.utag, q.missing, q.share};
        // Copies the switches and clears the one the member pointer names; `all` itself stays
        // whole for the other facets.
        const auto but = [&](auto member) {
            FacetSwitches s = all;
            (s.*member).reset();
            return s;
        };
        core::FacetCounts out;
        std::map<std::int64_t, std::int64_t> folders, people;
        std::map<std::string, std::int64_t> tags;
        // Sized up front, so that a group or window without a match still reports 0 in its own
        // place.
        std::vector<std::int64_t> groups(q.tag_groups.size());
        std::vector<std::int64_t> trips(q.trip_windows.size());
        std::map<std::pair<std::string, std::string>, std::int64_t> cameras;
        // A row without a position lies in no box, so the count of such rows would always be 0 if
        // the view's box stayed on.
        ViewFilter unboxed = view;
        unboxed.bounds.reset();
        for (const auto& r : rows_) {
            if (in_base(r, view, {.kind = true}, all, show_hidden)) ++(r.video ? out.videos : out.photos);
            // Without the folder the library rule for hidden items applies: an item with hidden =
            // 2 can be among the photos of a folder view and yet not in that folder's own count.
            if (in_base(r, view, {.folder = true}, all, show_hidden)) ++folders[r.folder];
            if (in_base(r, view, {}, but(&FacetSwitches::person), show_hidden)) {
                for (const auto p : r.people) ++people[p];
            }
            if (in_base(r, view, {}, but(&FacetSwitches::tag), show_hidden)) {
                for (const auto& t : r.tags) ++tags[t];
                for (std::size_t g = 0; g < q.tag_groups.size(); ++g) {
                    const auto& labels = q.tag_groups[g];
                    // A row counts once per group however many of its labels match, so repeating a
                    // label changes nothing and an empty group stays at 0.
                    if (std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return r.tags.contains(l); })) {
                        ++groups[g];
                    }
                }
            }
            // With trip_dates the view's date range is dropped for the windows; otherwise a row
            // must lie in both. Windows may overlap, and a row then counts in each.
            if (r.taken && in_base(r, view, {.dates = q.trip_dates}, all, show_hidden)) {
                for (std::size_t t = 0; t < q.trip_windows.size(); ++t) {
                    if (*r.taken >= q.trip_windows[t].first && *r.taken < q.trip_windows[t].second) ++trips[t];
                }
            }
            // Drops the view's date range, so that the recent count does not shrink when another
            // period is being viewed.
            if (q.recent_since && r.taken && *r.taken >= *q.recent_since &&
                in_base(r, view, {.dates = true}, all, show_hidden)) {
                ++out.recent;
            }
            if (const auto cam = camera_of(r); cam && !r.missing && !r.dup && r.hidden < 2) {
                // Adding 0 is deliberate: it creates the entry, so a camera that no row of the
                // base carries is still listed with a count of 0. Folders, people and tags without
                // a match get no entry.
                cameras[*cam] += in_base(r, view, {}, but(&FacetSwitches::camera), show_hidden) ? 1 : 0;
            }
            if ((!r.lat || !r.lon) && in_base(r, unboxed, {}, but(&FacetSwitches::missing), show_hidden)) {
                ++out.no_location;
            }
        }
        out.folders.assign(folders.begin(), folders.end());
        out.people.assign(people.begin(), people.end());
        out.tags.assign(tags.begin(), tags.end());
        out.tag_groups = groups;
        if (!q.trip_windows.empty()) out.trips = trips;
        for (const auto& [cam, count] : cameras) out.cameras.emplace_back(cam.first, cam.second, count);
        // Highest count first, then by name. The map yields entries by vendor and name, and the
        // stable sort keeps that order where both keys are equal.
        std::stable_sort(out.cameras.begin(), out.cameras.end(), [](const auto& a, const auto& b) {
            return std::get<2>(a) != std::get<2>(b) ? std::get<2>(a) > std::get<2>(b) : std::get<1>(a) < std::get<1>(b);
        });
        return out;
    }

    // Runs `select` over the rows of a base ("base" in it names them), with the
    // base's parameters: the first column as text, the second as a number.
    std::vector<std::pair<std::string, std::int64_t>> over_base(const FacetBase& base, const std::string& select) {
        auto c = test_writer(db());
        // The selects carry their own values as literals, so the base's parameters are the only
        // ones left for bind_all to fill.
        auto st = c->prepare("WITH base AS (" + base.sql() + ") " + select);
        EXPECT_TRUE(st) << (st ? "" : st.error().log_form()) << "\n" << select;
        // gtest's ASSERT macros need a function that returns void, so a failed prepare is recorded
        // by EXPECT and left by hand.
        if (!st) return {};
        EXPECT_TRUE(st->bind_all(base.params()));
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (;;) {
            auto more = st->step();
            EXPECT_TRUE(more);
            // Stops both at the end of the rows and on an error; the EXPECT above tells the two
            // apart.
            if (!more || !*more) break;
            out.emplace_back(st->is_null(0) ? std::string("NULL") : st->text(0), st->int64(1));
        }
        return out;
    }
    std::int64_t count_over(const FacetBase& base, const std::string& where) {
        // `where` is appended to a condition, so it must be empty or begin with " AND".
        auto got = over_base(base, "SELECT 'n', COUNT(*) FROM photos WHERE id IN base" + where);
        // COUNT without GROUP BY gives one row even over nothing, so no row means the query
        // failed. -1 cannot equal a real count, so the comparison fails too.
        return got.empty() ? -1 : got[0].second;
    }

    // The counts as SQL gives them over the base each facet counts on: the
    // base queries that the list views use, grouped and counted by SQLite.
    core::FacetCounts sql_counts(const ViewFilter& view, const FacetRequest& q, bool show_hidden) {
        const FacetSwitches all{q.tag, q.person, q.camera, q.utag, q.missing, q.share};
        const auto but = [&](auto member) {
            FacetSwitches s = all;
            (s.*member).reset();
            return s;
        };
        const auto base = [&](FacetBase::Without w, const FacetSwitches& s, const ViewFilter& v) {
            return FacetBase::make(v, w, s, show_hidden);
        };
        {
            // The camera switch reads the camera table of the connection it runs on.
            auto c = test_writer(db());
            // Has to run before the first query with a camera switch. The surrounding block ends
            // this handle before over_base asks test_writer for another.
            EXPECT_TRUE(sync_camera_names(*c));
        }
        core::FacetCounts out;
        // SetUp stores the video flag as the kind, so 1 is a video and anything else a photo.
        for (const auto& [kind, n] : over_base(base({.kind = true}, all, view),
                                               "SELECT kind, COUNT(*) FROM photos WHERE id IN base GROUP BY kind"))
            (kind == "1" ? out.videos : out.photos) += n;
        for (const auto& [folder, n] : over_base(base({.folder = true}, all, view),
                                                 "SELECT folder_id, COUNT(*) FROM photos WHERE id IN base GROUP BY 1"))
            out.folders.emplace_back(std::stoll(folder), n);
        // DISTINCT is needed because SetUp gives each person two faces on a photo; faces without a
        // person are left out.
        for (const auto& [person, n] :
             over_base(base({}, but(&FacetSwitches::person), view),
                       "SELECT person_id, COUNT(DISTINCT photo_id) FROM faces WHERE person_id IS NOT NULL AND "
                       "photo_id IN base GROUP BY 1"))
            out.people.emplace_back(std::stoll(person), n);
        const FacetBase tag_base = base({}, but(&FacetSwitches::tag), view);
        // Casting to BLOB orders by bytes, as the std::map in `expected` does: "Sky" comes before
        // "beach". `sorted` leaves the tags alone, so their order is compared too.
        for (const auto& [tag, n] : over_base(tag_base,
                                              "SELECT tag, COUNT(DISTINCT photo_id) FROM photo_tags WHERE "
                                              "photo_id IN base GROUP BY 1 ORDER BY CAST(tag AS BLOB)"))
            out.tags.emplace_back(tag, n);
        for (const auto& labels : q.tag_groups) {
            std::string in;
            for (const auto& l : labels) in += (in.empty() ? "'" : ", '") + l + "'";
            out.tag_groups.push_back(in.empty() ? 0
                                                : over_base(tag_base,
                                                            "SELECT 'n', COUNT(DISTINCT photo_id) FROM "
                                                            "photo_tags WHERE photo_id IN base AND tag IN (" +
                                                                in + ")")[0]
                                                      .second);
        }
        const FacetBase trip_base = base({.dates = q.trip_dates}, all, view);
        // A NULL taken_at fails both comparisons, so undated rows drop out without a test of their
        // own.
        for (const auto& [start, end] : q.trip_windows)
            out.trips.push_back(
                count_over(trip_base, fmt::format(" AND taken_at >= {} AND taken_at < {}", start, end)));
        if (q.recent_since)
            out.recent =
                count_over(base({.dates = true}, all, view), fmt::format(" AND taken_at >= {}", *q.recent_since));
        ViewFilter unboxed = view;
        unboxed.bounds.reset();
        out.no_location =
            count_over(base({}, but(&FacetSwitches::missing), unboxed), " AND (gps_lat IS NULL OR gps_lon IS NULL)");
        // Cameras: SQL counts by the stored text; the texts are named as the camera table names them.
        std::map<std::string, std::int64_t> by_text;
        for (const auto& [text, n] : over_base(base({}, but(&FacetSwitches::camera), view),
                                               "SELECT camera, COUNT(*) FROM photos WHERE id IN base AND hidden < 2 "
                                               "AND camera IS NOT NULL GROUP BY 1"))
            by_text[text] = n;
        std::map<std::pair<std::string, std::string>, std::int64_t> cameras;
        // Lists each camera to be reported, whatever the view and the switches say. The select
        // does not read `base`; it only goes through the same helper. NULL texts fail the
        // comparison with '' and drop out.
        for (const auto& [text, n] : over_base(base({}, {}, {}),
                                               "SELECT DISTINCT camera, 0 FROM photos WHERE missing = 0 "
                                               "AND dup = 0 AND hidden < 2 AND camera != ''")) {
            const std::string name = core::normalize_camera(text);
            if (name.empty()) continue;
            // Texts that normalise to one name are added up. A text absent from by_text reads as
            // 0, which keeps the camera in the list.
            cameras[{std::string(core::camera_vendor(name).value_or("")), name}] += by_text[text];
        }
        for (const auto& [cam, count] : cameras) out.cameras.emplace_back(cam.first, cam.second, count);
        std::stable_sort(out.cameras.begin(), out.cameras.end(), [](const auto& a, const auto& b) {
            return std::get<2>(a) != std::get<2>(b) ? std::get<2>(a) > std::get<2>(b) : std::get<1>(a) < std::get<1>(b);
        });
        return out;
    }

    // What the sidebar asks beside the switches.
    static FacetRequest sidebar() {
        // The switches stay empty; tests copy the result and set the ones they need.
        FacetRequest req;
        req.tag_groups = {{"dog", "cat"}, {"beach"}};
        req.trip_windows = {{T0, T0 + 100 * DAY}, {T0 + 150 * DAY, T0 + 300 * DAY}};
        req.recent_since = T0 + 250 * DAY;
        return req;
    }

    // The counts of a copy of the rows are the plain count's.
    void expect_plain(const FacetColumns& columns, const ViewFilter& view, const FacetRequest& q, bool show_hidden) {
        // The filter holds every choice, the facets' own included, so leaving each facet's choice
        // out is up to `count`. `columns` must have been refreshed before.
        const Filter f =
            FacetBase::make(view, {}, {q.tag, q.person, q.camera, q.utag, q.missing, q.share}, show_hidden).filter;
        EXPECT_EQ(sorted(columns.count(f, q)), sorted(expected(view, q, show_hidden)));
    }

    // The query order of folders and people is not fixed.
    static core::FacetCounts sorted(core::FacetCounts c) {
        // Only these two are put in order. Tags, groups, trips and cameras are compared as they
        // come, so their order is part of what is tested.
        std::sort(c.folders.begin(), c.folders.end());
        std::sort(c.people.begin(), c.people.end());
        return c;
    }

    std::vector<std::int64_t> folders_;
    std::int64_t feeds_ = 0;
    // In insertion order, with ids filled in by SetUp. A test that changed photos in the database
    // would have to change this as well.
    std::vector<Row> rows_;
};

TEST_F(Facets, AgreeWithAPlainCountUnderEveryChoice) {
    FacetRequest common;
    // Besides plain groups: one that repeats a label, one with a label no row has, and one without
    // labels.
    common.tag_groups = {{"dog", "cat"}, {"beach"}, {"dog", "beach", "dog"}, {"nothing"}, {}};
    // The third window runs past the last possible date at T0 + 400 days; the fourth starts where
    // it ends and so holds nothing.
    common.trip_windows = {{T0, T0 + 30 * DAY},
                           {T0 + 100 * DAY, T0 + 200 * DAY},
                           {T0 + 300 * DAY, T0 + 1000 * DAY},
                           {T0 + 50 * DAY, T0 + 50 * DAY}};
    common.recent_since = T0 + 250 * DAY;

    struct Case {
        const char* name;
        ViewFilter view;
        FacetRequest req;
        bool show_hidden = false;
    };
    // Changes a copy of `common`, so no case sees the switches of another.
    const auto with = [&](auto fill) {
        FacetRequest r = common;
        fill(r);
        return r;
    };
    const auto in_folder = [&](std::size_t i) {
        ViewFilter v;
        v.folder_id = folders_[i];
        return v;
    };
    ViewFilter months;
    months.since = T0 + 60 * DAY;
    months.until = T0 + 260 * DAY;
    ViewFilter videos_of_months = months;
    videos_of_months.kind = core::MediaKind::Video;
    ViewFilter over_date_line;
    over_date_line.bounds = core::Bounds{.south = 41, .west = 172, .north = 48, .east = -173};
    ViewFilter undated;
    undated.since = UNDATED_SINCE;
    ViewFilter photos_below = in_folder(1);
    photos_below.kind = core::MediaKind::Photo;
    photos_below.max_id = 160;

    const std::vector<Case> cases = {
        {"no choice", {}, common},
        {"tag, camera vendor and new for the sync folder", {}, with([](FacetRequest& r) {
             // The vendor choice takes in both Nikon models, and "new" narrows the rows to
             // unshared ones in the third folder.
             r.tag = "dog";
             r.camera = "vendor:Nikon";
             r.share = "new";
         })},
        {"person, user tag in another case and missing location in a folder", in_folder(0), with([](FacetRequest& r) {
             // The tag is kept as "trip" in the rows, stored as "Trip" and asked for as "TRIP", so
             // only a comparison without case finds it.
             r.person = 1;
             r.utag = core::UserTagFilter::tag("TRIP");
             r.missing = "location";
         })},
        {"videos of a trip's months, picks, private", videos_of_months, with([](FacetRequest& r) {
             // The next case uses the same view without trip_dates, so the two together show the
             // windows with and without the months' limits.
             r.utag = core::UserTagFilter::picked();
             r.share = "private";
             r.trip_dates = true;
         })},
        {"the same months without trip dates", videos_of_months,
         with([](FacetRequest& r) { r.utag = core::UserTagFilter::picked(); })},
        {"box over the date line, camera name and tag, hidden shown", over_date_line, with([](FacetRequest& r) {
             // The normalised name has to find both raw spellings, "Canon EOS R" and "CANON EOS
             // R".
             r.camera = "Canon EOS R";
             r.tag = "beach";
         }),
         true},
        {"hidden shown in a folder", in_folder(2), common, true},
        {"undated, with values that add nothing", undated, with([](FacetRequest& r) {
             r.missing = "LOCATION";
             r.share = "public";
         })},
        {"a user tag nobody carries", months, with([](FacetRequest& r) { r.utag = core::UserTagFilter::tag("nope"); })},
        {"photos of a folder below an id, a person and a tag", photos_below, with([](FacetRequest& r) {
             r.person = 3;
             r.tag = "Sky";
         })},
        {"a camera without vendor, empty groups and windows", months,
         [] {
             // Starts from an empty request instead of `common`, so there are no groups, no
             // windows and no recent limit.
             FacetRequest r;
             r.camera = "vendor:";
             return r;
         }()},
    };
    for (const auto& c : cases) {
        // Set for each case, also when false, as the setting lives in the library and would
        // otherwise carry over from the case before.
        BrowseStore(db()).set_show_hidden(c.show_hidden);
        auto got = FacetStore(db()).facet_counts(c.view, c.req);
        ASSERT_TRUE(got) << c.name << ": " << got.error().log_form();
        EXPECT_EQ(sorted(*got), sorted(expected(c.view, c.req, c.show_hidden))) << c.name;
    }
}

// Random views and switches over the same rows: the counts of the copy in
// memory are those SQL gives over the base queries of the list views.
TEST_F(Facets, AgreeWithSqlCountsOverRandomChoices) {
    // A fixed seed makes the rounds repeat, so a failure reported for one round can be run again.
    std::mt19937 rng(20261218);
    // Returns a copy, so passing a temporary vector is fine.
    const auto pick = [&](const auto& options) { return options[rng() % options.size()]; };
    const auto maybe = [&](unsigned in) { return rng() % in == 0; };
    // Whole days from one before T0 to 418 after it, so limits also fall outside the 400 days that
    // the rows cover.
    const auto when = [&] { return T0 + std::int64_t(rng() % 420) * DAY - DAY; };
    for (int round = 0; round < 150; ++round) {
        ViewFilter v;
        // 9999 is an id that no fixture folder is expected to have, so some views cover an empty
        // folder.
        if (maybe(2)) v.folder_id = maybe(8) ? 9999 : folders_[rng() % 3];
        if (maybe(3)) v.kind = maybe(2) ? core::MediaKind::Video : core::MediaKind::Photo;
        if (maybe(6)) {
            v.since = UNDATED_SINCE;
        } else {
            // Drawn independently, so `since` may come after `until`; such a range must count
            // nothing on both sides.
            if (maybe(3)) v.since = when();
            if (maybe(3)) v.until = when();
        }
        if (maybe(4))
            v.bounds = pick(std::vector<core::Bounds>{{.south = 41, .west = 172, .north = 48, .east = -173},
                                                      {.south = 40, .west = -180, .north = 45, .east = -175},
                                                      {.south = 43, .west = 170, .north = 47, .east = 179}});
        // From 0, which admits no row, to 249, which is more than the number of rows.
        if (maybe(5)) v.max_id = std::int64_t(rng() % (N + 10));
        FacetRequest q;
        if (maybe(3)) q.tag = pick(std::vector<std::string>{"dog", "beach", "Sky", "sky", "nothing"});
        if (maybe(3)) q.person = pick(std::vector<std::int64_t>{1, 2, 3, 99});
        if (maybe(4))
            q.camera = pick(std::vector<std::string>{"Canon EOS R", "vendor:Nikon", "vendor:", "Nikon D750",
                                                     "Ricoh GR III", "vendor:Canon"});
        if (maybe(4))
            q.utag = pick(
                std::vector<core::UserTagFilter>{core::UserTagFilter::picked(), core::UserTagFilter::tag("TRIP"),
                                                 core::UserTagFilter::tag("family"), core::UserTagFilter::tag("nope")});
        if (maybe(4)) q.missing = pick(std::vector<std::string>{"location", "LOCATION", "date"});
        if (maybe(4)) q.share = pick(std::vector<std::string>{"private", "new", "public"});
        // Up to two groups of up to two labels, so empty groups and repeated labels turn up as
        // well.
        for (int g = int(rng() % 3); g > 0; --g) {
            std::vector<std::string> labels;
            for (int l = int(rng() % 3); l > 0; --l)
                labels.push_back(pick(std::vector<std::string>{"dog", "cat", "beach", "Sky", "x"}));
            q.tag_groups.push_back(labels);
        }
        for (int t = int(rng() % 3); t > 0; --t) {
            const std::int64_t a = when(), b = when();
            // Ordered so that a window never ends before it starts; two equal draws make an empty
            // one.
            q.trip_windows.emplace_back(std::min(a, b), std::max(a, b));
        }
        q.trip_dates = maybe(2);
        if (maybe(2)) q.recent_since = when();
        const bool show_hidden = maybe(3);

        BrowseStore(db()).set_show_hidden(show_hidden);
        auto got = FacetStore(db()).facet_counts(v, q);
        ASSERT_TRUE(got) << got.error().log_form();
        const core::FacetCounts memory = sorted(*got), want = sorted(sql_counts(v, q, show_hidden));
        const std::string at = "round " + std::to_string(round);
        // Compared field by field, so that a failure names the facet as well as the round.
        EXPECT_EQ(memory.photos, want.photos) << at;
        EXPECT_EQ(memory.videos, want.videos) << at;
        EXPECT_EQ(memory.folders, want.folders) << at;
        EXPECT_EQ(memory.people, want.people) << at;
        EXPECT_EQ(memory.tags, want.tags) << at;
        EXPECT_EQ(memory.tag_groups, want.tag_groups) << at;
        EXPECT_EQ(memory.trips, want.trips) << at;
        EXPECT_EQ(memory.recent, want.recent) << at;
        EXPECT_EQ(memory.no_location, want.no_location) << at;
        EXPECT_EQ(memory.cameras, want.cameras) << at;
    }
}

TEST_F(Facets, TheLibrarySwitchesAndTheSearchFlagPlayNoPart) {
    FacetRequest req;
    // The request has its own tag, so the result would change if the library's "cat" switch set
    // below were read in its place or on top of it.
    req.tag = "beach";
    req.tag_groups = {{"dog"}};
    req.trip_windows = {{T0, T0 + 400 * DAY}};
    req.recent_since = T0;
    const auto before = FacetStore(db()).facet_counts({}, req);
    ASSERT_TRUE(before);
    EXPECT_EQ(sorted(*before), sorted(expected({}, req, false)));

    ASSERT_TRUE(SwitchStore(db()).set_tag_filter("cat"));
    ASSERT_TRUE(SwitchStore(db()).set_person_filter(2));
    ASSERT_TRUE(SwitchStore(db()).set_missing_filter("location"));
    // A single hit: if the search flag played a part, the counts after it would shrink to one
    // photo at most.
    ASSERT_TRUE(SwitchStore(db()).set_search_hits({rows_[0].id}));
    ViewFilter searched;
    searched.search = true;
    const auto after = FacetStore(db()).facet_counts(searched, req);
    ASSERT_TRUE(after);
    EXPECT_EQ(sorted(*after), sorted(*before));
}

// A large library's copy is read in id ranges and counted in stretches of
// rows side by side: here in ranges and stretches of a few rows.
TEST_F(Facets, CountsInStretchesSideBySideAgreeWithAPlainCount) {
    // With five rows to a stretch the fixture has to be split many times, so a row lost or counted
    // twice at a boundary shows up in the totals.
    FacetColumns columns({.ids_per_read = 7, .rows_per_count = 5});
    // Captures the path by value and hands out a new read-only connection on each call, so that
    // `refresh` can get further readers beside `conn`.
    const auto open = [file = (dir_ / "vexlo.db").string()] {
        return sql::Connection::open(file, sql::OpenMode::ReadOnly);
    };
    auto conn = open();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(columns.refresh(*conn, open));
    const FacetRequest req = sidebar();
    // A person and a user tag are switched on to check that filtering by them also holds across
    // the boundaries.
    FacetRequest switched = req;
    switched.person = 2;
    switched.utag = core::UserTagFilter::tag("trip");
    for (const auto& [view, q] :
         std::vector<std::pair<ViewFilter, FacetRequest>>{{{}, req}, {{}, switched}, {{.folder_id = folders_[0]}, req}})
        expect_plain(columns, view, q, false);
}

// The copy the counts keep in the file, read back in place of the rows,
// counts as the rows do: here no connection for a read of the rows opens.
TEST_F(Facets, TheCopyKeptInTheFileCountsAsTheRowsDo) {
    // Has to run first, since it puts the copy into the file that the new FacetColumns below is to
    // find.
    ASSERT_TRUE(FacetStore(db()).prepare_facet_counts());
    FacetColumns columns({.ids_per_read = 1});
    // Fails whenever it is asked for a connection, so a successful refresh shows that the copy was
    // used instead of the rows.
    const auto no_reader = []() -> core::Result<sql::Connection> { return core::fail(sql::db_err("no reader here")); };
    auto conn = sql::Connection::open((dir_ / "vexlo.db").string(), sql::OpenMode::ReadOnly);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(columns.refresh(*conn, no_reader));
    const FacetRequest req = sidebar();
    FacetRequest switched = req;
    switched.tag = "dog";
    switched.camera = "vendor:Nikon";
    switched.share = "new";
    // The two requests share no switch, so between them the copy is checked for all six.
    FacetRequest others = req;
    others.person = 2;
    others.utag = core::UserTagFilter::picked();
    others.missing = "location";
    for (const bool show_hidden : {false, true}) {
        for (const auto& [view, q] : std::vector<std::pair<ViewFilter, FacetRequest>>{
                 {{}, req}, {{}, switched}, {{}, others}, {{.folder_id = folders_[1]}, switched}})
            expect_plain(columns, view, q, show_hidden);
    }
}

// A folder view that shows hidden items counts import-source items too, but
// the camera switch knows only the cameras of other items.
TEST_F(Facets, TheCameraSwitchKnowsNoCameraOfImportSourceItemsAlone) {
    // Needed for the item with hidden = 2 to appear in its folder view at all; without it the
    // hidden rule alone would drop the item.
    BrowseStore(db()).set_show_hidden(true);
    for (const char* camera : {"Ricoh GR III", "vendor:Ricoh", "Canon EOS R"}) {
        FacetRequest req;
        req.camera = camera;
        ViewFilter v;
        // The folder that holds the Ricoh item: the view admits it, yet choosing its name or
        // vendor must not find it. "Canon EOS R" is there as a camera that the switch does know.
        v.folder_id = folders_[1];
        auto got = FacetStore(db()).facet_counts(v, req);
        ASSERT_TRUE(got);
        EXPECT_EQ(sorted(*got), sorted(expected(v, req, true))) << camera;
    }
}

// Counting reads beside the writer, also with the camera switch on, so that
// counting a large library never holds the analysis's stores nor waits for them.
TEST_F(Facets, CountingNeverReadsOnTheWriter) {
    std::vector<std::string> seen;
    {
        auto c = test_writer(db());
        // Reports each statement as it starts on this connection, so work done on other
        // connections leaves no trace in `seen`.
        sqlite3_trace_v2(
            c->raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* ctx, void* stmt, void*) -> int {
                // Copied into a std::string, because the text belongs to the statement and goes
                // away with it.
                if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
                    static_cast<std::vector<std::string>*>(ctx)->push_back(sql);
                return 0;
            },
            &seen);
    }
    FacetRequest req;
    req.tag_groups = {{"dog"}};
    const auto plain = FacetStore(db()).facet_counts({}, req);
    ASSERT_TRUE(plain);
    EXPECT_EQ(sorted(*plain), sorted(expected({}, req, false)));

    // Counted a second time with the camera switch, which needs the camera names and so could lead
    // to a statement on the writer.
    req.camera = "Canon EOS R";
    const auto camera = FacetStore(db()).facet_counts({}, req);
    ASSERT_TRUE(camera);
    EXPECT_EQ(sorted(*camera), sorted(expected({}, req, false)));
    // Compared with an empty list rather than by size, so that a failure prints the statements
    // that ran.
    EXPECT_EQ(seen, std::vector<std::string>{});
    auto c = test_writer(db());
    // Takes the callback off before `seen` goes out of scope, as the connection would otherwise
    // keep a pointer to it.
    sqlite3_trace_v2(c->raw(), 0, nullptr, nullptr);
}

}  // namespace
}  // namespace vexlo::index
