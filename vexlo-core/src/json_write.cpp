#include "vexlo/core/json_write.hpp"

#include <charconv>

#include "vexlo/core/json_records.hpp"

namespace vexlo::core::json {

void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back()) first_.back() = false;
    else out_ += ',';
}

void Writer::null() {
    separate();
    out_ += "null";
}

void Writer::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
}

void Writer::number(double d) { raw(dump(json_f64(d))); }

void Writer::number_f32(float f) { raw(dump(json_f32(f))); }

void Writer::string(std::string_view s) { raw(dump(ordered_json(std::string(s)))); }

void Writer::raw(std::string_view json_text) {
    separate();
    out_ += json_text;
}

void Writer::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    first_.pop_back();
    out_ += ']';
}

void Writer::begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
}

void Writer::end_object() {
    first_.pop_back();
    out_ += '}';
}

void Writer::key(std::string_view k) {
    string(k);
    out_ += ':';
    after_key_ = true;
}

namespace {
template <class T>
void through_library(Writer& w, const T& v) {
    w.raw(dump(ordered_json(v)));
}
}  // namespace

void write_json(Writer& w, const Photo& v) { through_library(w, v); }
void write_json(Writer& w, const PhotoMeta& v) { through_library(w, v); }
void write_json(Writer& w, const Folder& v) { through_library(w, v); }
void write_json(Writer& w, const FolderInfo& v) { through_library(w, v); }
void write_json(Writer& w, const DayGroup& v) { through_library(w, v); }
// The map asks for every located item at once: written directly, without a
// library object per point, in the same text as to_json.
void write_json(Writer& w, const GeoPoint& v) {
    std::string text = "{\"id\":";
    char buf[24];
    text.append(buf, std::to_chars(buf, buf + sizeof buf, v.id).ptr);
    text += ",\"lat\":";
    text += dump(json_f64(v.lat));
    text += ",\"lon\":";
    text += dump(json_f64(v.lon));
    text += '}';
    w.raw(text);
}
void write_json(Writer& w, const Bounds& v) { through_library(w, v); }
void write_json(Writer& w, const FacetCounts& v) { through_library(w, v); }
void write_json(Writer& w, const LoadProgress& v) { through_library(w, v); }
void write_json(Writer& w, const FaceTile& v) { through_library(w, v); }
void write_json(Writer& w, const FaceInfo& v) { through_library(w, v); }
void write_json(Writer& w, const Suggestion& v) { through_library(w, v); }
void write_json(Writer& w, const FacePerson& v) { through_library(w, v); }
void write_json(Writer& w, const UnsortedFace& v) { through_library(w, v); }
void write_json(Writer& w, const PersonInfo& v) { through_library(w, v); }
void write_json(Writer& w, const FaceOverview& v) { through_library(w, v); }
void write_json(Writer& w, const DupStatus& v) { through_library(w, v); }
void write_json(Writer& w, const DupGroup& v) { through_library(w, v); }
void write_json(Writer& w, const LiveFilter& v) { through_library(w, v); }
void write_json(Writer& w, const Slideshow& v) { through_library(w, v); }
void write_json(Writer& w, const FilterSet& v) { through_library(w, v); }
void write_json(Writer& w, const UserTagCount& v) { through_library(w, v); }
void write_json(Writer& w, const TagUse& v) { through_library(w, v); }
void write_json(Writer& w, const dates::DateRules& v) { through_library(w, v); }
void write_json(Writer& w, const dates::DateSummary& v) { through_library(w, v); }

}  // namespace vexlo::core::json
