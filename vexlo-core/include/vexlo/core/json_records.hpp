// JSON writers of the core records, on nlohmann's ordered_json so that keys
// come out in declared order. Include this only where JSON is written.
//
// Every record is written as an object whose keys are its field names in
// declared order; an absent optional is null (the key stays); pairs and
// triples are arrays; enums are their words; a non-finite float is null.
// `ordered_json j = record;` works for each record and for lists of them;
// dump() gives the compact text. f32 fields are written by their shortest
// decimal form (0.1f as 0.1, not 0.10000000149011612): use json_f32() when
// writing a float of your own.
//
// This header also teaches nlohmann to write std::optional (null when
// empty); no other header may do the same. Pure functions: thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vexlo/core/dates.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"
#include "vexlo/core/user_tags.hpp"

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class J>
    static void to_json(J& j, const std::optional<T>& o) {
        if (o) {
            j = *o;
        } else {
            j = nullptr;
        }
    }
};
}  // namespace nlohmann

namespace vexlo::core {

using ordered_json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD; never throws.
std::string dump(const ordered_json& j);

template <class T>
std::string to_json_text(const T& value) {
    return dump(ordered_json(value));
}

// A float by its shortest decimal form; null when not finite.
ordered_json json_f32(float f);
ordered_json json_f32(const std::optional<float>& f);
// A double; null when not finite.
ordered_json json_f64(double d);
ordered_json json_f64(const std::optional<double>& d);

template <WordEnum E>
void to_json(ordered_json& j, E e) {
    j = std::string(word(e));
}

void to_json(ordered_json& j, const VexloError& e);  // the user message, as a string

void to_json(ordered_json& j, const PhotoMeta& m);
void to_json(ordered_json& j, const Photo& p);  // fourteen flat keys
void to_json(ordered_json& j, const Folder& f);
void to_json(ordered_json& j, const FolderInfo& f);
void to_json(ordered_json& j, const DayGroup& g);
void to_json(ordered_json& j, const GeoPoint& g);
void to_json(ordered_json& j, const Bounds& b);
void to_json(ordered_json& j, const FacetCounts& c);
void to_json(ordered_json& j, const LoadProgress& p);

void to_json(ordered_json& j, const FaceTile& t);
void to_json(ordered_json& j, const FaceInfo& f);
void to_json(ordered_json& j, const Suggestion& s);
void to_json(ordered_json& j, const FacePerson& p);
void to_json(ordered_json& j, const UnsortedFace& f);
void to_json(ordered_json& j, const PersonInfo& p);
void to_json(ordered_json& j, const FaceOverview& o);
void to_json(ordered_json& j, const DupStatus& s);
void to_json(ordered_json& j, const DupGroup& g);

void to_json(ordered_json& j, const LiveFilter& f);
void to_json(ordered_json& j, const Slideshow& s);
void to_json(ordered_json& j, const FilterSet& f);

void to_json(ordered_json& j, const UserTagCount& c);
void to_json(ordered_json& j, const TagUse& t);

namespace dates {
void to_json(ordered_json& j, const DateRules& r);
void to_json(ordered_json& j, const DateSummary& s);
}  // namespace dates

}  // namespace vexlo::core
