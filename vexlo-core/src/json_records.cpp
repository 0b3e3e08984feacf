#include "vexlo/core/json_records.hpp"

#include <charconv>
#include <cmath>

namespace vexlo::core {

std::string dump(const ordered_json& j) {
    try {
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only allocation failure is left; answer a valid JSON value.
        return "null";
    }
}

ordered_json json_f32(float f) {
    if (!std::isfinite(f)) return nullptr;
    // Shortest text that reads back as this float, then as the double it means;
    // charconv, as the desktop may have set a comma-decimal locale.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, f);
    double d = 0;
    std::from_chars(text, written.ptr, d);
    return d;
}

ordered_json json_f32(const std::optional<float>& f) { return f ? json_f32(*f) : ordered_json(nullptr); }

ordered_json json_f64(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

ordered_json json_f64(const std::optional<double>& d) { return d ? json_f64(*d) : ordered_json(nullptr); }

void to_json(ordered_json& j, const VexloError& e) { j = e.user_message(); }

namespace {

void put_meta(ordered_json& j, const PhotoMeta& m) {
    j["width"] = m.width;
    j["height"] = m.height;
    j["taken_at"] = m.taken_at;
    j["camera"] = m.camera;
    j["gps_lat"] = json_f64(m.gps_lat);
    j["gps_lon"] = json_f64(m.gps_lon);
    j["kind"] = m.kind;
    j["duration_ms"] = m.duration_ms;
}

}  // namespace

void to_json(ordered_json& j, const PhotoMeta& m) {
    j = ordered_json::object();
    put_meta(j, m);
}

void to_json(ordered_json& j, const Photo& p) {
    j = ordered_json::object();
    j["id"] = p.id;
    j["folder_id"] = p.folder_id;
    j["path"] = p.path;
    j["size"] = p.size;
    j["mtime"] = p.mtime;
    put_meta(j, p.meta);
    j["missing"] = p.missing;
}

void to_json(ordered_json& j, const Folder& f) { j = ordered_json{{"id", f.id}, {"path", f.path}}; }

void to_json(ordered_json& j, const FolderInfo& f) {
    j = ordered_json{{"id", f.id}, {"path", f.path}, {"count", f.count}, {"feeds_master", f.feeds_master}};
}

void to_json(ordered_json& j, const DayGroup& g) {
    j = ordered_json::object();
    j["day"] = g.day;
    j["count"] = g.count;
    j["first_index"] = g.first_index;
}

void to_json(ordered_json& j, const GeoPoint& g) {
    j = ordered_json::object();
    j["id"] = g.id;
    j["lat"] = json_f64(g.lat);
    j["lon"] = json_f64(g.lon);
}

void to_json(ordered_json& j, const Bounds& b) {
    j = ordered_json::object();
    j["south"] = json_f64(b.south);
    j["west"] = json_f64(b.west);
    j["north"] = json_f64(b.north);
    j["east"] = json_f64(b.east);
}

void to_json(ordered_json& j, const FacetCounts& c) {
    j = ordered_json::object();
    j["photos"] = c.photos;
    j["videos"] = c.videos;
    j["folders"] = c.folders;
    j["tags"] = c.tags;
    j["tag_groups"] = c.tag_groups;
    j["tag_group_names"] = c.tag_group_names;
    j["people"] = c.people;
    j["trips"] = c.trips;
    j["recent"] = c.recent;
    j["cameras"] = c.cameras;
    j["no_location"] = c.no_location;
}

void to_json(ordered_json& j, const LoadProgress& p) {
    j = ordered_json::object();
    j["photos"] = p.photos;
    j["shown"] = p.shown;
    j["hashed"] = p.hashed;
    j["tagged"] = p.tagged;
    j["scanned"] = p.scanned;
    j["faces"] = p.faces;
    j["duplicates"] = p.duplicates;
    j["pending"] = p.pending;
    j["pending_videos"] = p.pending_videos;
}

namespace {

void put_box(ordered_json& j, float x, float y, float w, float h) {
    j["x"] = json_f32(x);
    j["y"] = json_f32(y);
    j["w"] = json_f32(w);
    j["h"] = json_f32(h);
}

}  // namespace

void to_json(ordered_json& j, const FaceTile& t) {
    j = ordered_json::object();
    j["id"] = t.id;
    j["photo_id"] = t.photo_id;
    j["mtime"] = t.mtime;
    j["size"] = t.size;
    put_box(j, t.x, t.y, t.w, t.h);
}

void to_json(ordered_json& j, const FaceInfo& f) {
    j = ordered_json::object();
    j["id"] = f.id;
    j["person_id"] = f.person_id;
    j["person_name"] = f.person_name;
    put_box(j, f.x, f.y, f.w, f.h);
}

void to_json(ordered_json& j, const Suggestion& s) {
    j = ordered_json::object();
    j["person_id"] = s.person_id;
    j["name"] = s.name;
    j["score"] = json_f32(s.score);
}

void to_json(ordered_json& j, const FacePerson& p) {
    j = ordered_json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["hidden"] = p.hidden;
    j["confirmed"] = p.confirmed;
    j["photos"] = p.photos;
    j["faces"] = p.faces;
    j["unchecked"] = p.unchecked;
    j["mixed"] = json_f32(p.mixed);
    j["looks_mixed"] = p.looks_mixed;
    j["samples"] = p.samples;
    j["custom_cover"] = p.custom_cover;
    j["suggestion"] = p.suggestion;
}

void to_json(ordered_json& j, const UnsortedFace& f) {
    j = ordered_json::object();
    j["tile"] = f.tile;
    j["suggestion"] = f.suggestion;
}

void to_json(ordered_json& j, const PersonInfo& p) {
    j = ordered_json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["count"] = p.count;
    j["face_id"] = p.face_id;
}

void to_json(ordered_json& j, const FaceOverview& o) {
    j = ordered_json::object();
    j["groups"] = o.groups;
    j["people"] = o.people;
    j["unsorted"] = o.unsorted;
    j["hidden"] = o.hidden;
    j["unchecked"] = o.unchecked;
    j["rev"] = o.rev;
}

void to_json(ordered_json& j, const DupStatus& s) {
    j = ordered_json::object();
    j["done"] = s.done;
    j["total"] = s.total;
    j["groups"] = s.groups;
    j["extra_files"] = s.extra_files;
    j["extra_bytes"] = s.extra_bytes;
    j["hidden"] = s.hidden;
    j["paused"] = s.paused;
    j["held"] = s.held;
}

void to_json(ordered_json& j, const DupGroup& g) {
    j = ordered_json::object();
    j["hash"] = g.hash;
    j["photos"] = g.photos;
    j["keeper"] = g.keeper;
    j["synced"] = g.synced;
}

void to_json(ordered_json& j, const LiveFilter& f) {
    j = ordered_json::object();
    j["folder_id"] = f.folder_id;
    j["kind"] = f.kind;
    j["bounds"] = f.bounds;
    j["since"] = f.since;
    j["until"] = f.until;
    j["tag"] = f.tag;
    j["person"] = f.person;
    j["camera"] = f.camera;
    j["utag"] = f.utag;
    j["label"] = f.label;
    j["recent_days"] = f.recent_days;
    j["set_name"] = f.set_name;
}

void to_json(ordered_json& j, const Slideshow& s) {
    j = ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["kind"] = s.kind;
    j["filter"] = s.filter;
    j["cap"] = s.cap;
    j["seconds"] = s.seconds;
    j["order"] = s.order;
    j["transition"] = s.transition;
    j["fit"] = s.fit;
    j["caption"] = s.caption;
    j["screen_saver"] = s.screen_saver;
    j["daily_desktop"] = s.daily_desktop;
    j["daily_lock"] = s.daily_lock;
    j["last_used"] = s.last_used;
    j["count"] = s.count;
}

void to_json(ordered_json& j, const FilterSet& f) {
    j = ordered_json::object();
    j["id"] = f.id;
    j["name"] = f.name;
    j["filter"] = f.filter;
}

void to_json(ordered_json& j, const UserTagCount& c) { j = ordered_json{{"name", c.name}, {"count", c.count}}; }

void to_json(ordered_json& j, const TagUse& t) { j = ordered_json{{"name", t.name}, {"on", t.on}}; }

namespace dates {

void to_json(ordered_json& j, const DateRules& r) {
    j = ordered_json::object();
    j["odd_years"] = r.odd_years;
    j["before_year"] = r.before_year;
    j["file_when_none"] = r.file_when_none;
    j["file_when_odd"] = r.file_when_odd;
}

void to_json(ordered_json& j, const DateSummary& s) {
    j = ordered_json::object();
    j["total"] = s.total;
    j["odd"] = s.odd;
    j["none_inside"] = s.none_inside;
    j["from_file"] = s.from_file;
    j["undated"] = s.undated;
}

}  // namespace dates

}  // namespace vexlo::core
