// Records in which faces and people travel between the library database, the
// people service and the interface, and the two enums that pick a people view
// and a face order. Face boxes are fractions of the picture's width and height.
// Plain values: copy or move them between threads freely. JSON writers are in
// json_records.hpp; only FaceView and FaceOrder are ever read (json.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/enum_words.hpp"

namespace vexlo::core {

struct FaceTile {
    std::int64_t id = 0;
    std::int64_t photo_id = 0;
    std::int64_t mtime = 0;  // the photo file's modification time, ms
    std::int64_t size = 0;   // the photo file's size in bytes
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const FaceTile&) const = default;
};
VEXLO_RECORD(FaceTile, "FaceTile", id, photo_id, mtime, size, (f32, x), (f32, y), (f32, w), (f32, h))

struct FaceInfo {
    std::int64_t id = 0;
    std::optional<std::int64_t> person_id;
    std::optional<std::string> person_name;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const FaceInfo&) const = default;
};
VEXLO_RECORD(FaceInfo, "FaceInfo", id, person_id, person_name, (f32, x), (f32, y), (f32, w), (f32, h))

// A named person proposed for a face or a group.
struct Suggestion {
    std::int64_t person_id = 0;
    std::optional<std::string> name;
    float score = 0;
    bool operator==(const Suggestion&) const = default;
};
VEXLO_RECORD(Suggestion, "PersonSuggestion", person_id, name, (f32, score))

// One person or face group of a people view (a group has no name).
struct FacePerson {
    std::int64_t id = 0;
    std::optional<std::string> name;
    bool hidden = false;
    bool confirmed = false;
    std::int64_t photos = 0;
    std::int64_t faces = 0;
    std::int64_t unchecked = 0;
    std::optional<float> mixed;
    bool looks_mixed = false;
    std::vector<std::int64_t> samples;  // face ids; the first is the person's picture
    bool custom_cover = false;
    std::optional<Suggestion> suggestion;
    bool operator==(const FacePerson&) const = default;
};
VEXLO_RECORD(FacePerson, "FacePerson", id, name, hidden, confirmed, photos, faces, unchecked, (f32, mixed), looks_mixed,
             samples, custom_cover, suggestion)

struct UnsortedFace {
    FaceTile tile;
    std::optional<Suggestion> suggestion;
    bool operator==(const UnsortedFace&) const = default;
};
VEXLO_RECORD(UnsortedFace, "UnsortedFace", tile, suggestion)

struct PersonInfo {
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::int64_t count = 0;  // photos with the person
    std::optional<std::int64_t> face_id;
    bool operator==(const PersonInfo&) const = default;
};
VEXLO_RECORD(PersonInfo, "PersonInfo", id, name, count, face_id)

struct FaceOverview {
    std::int64_t groups = 0;
    std::int64_t people = 0;
    std::int64_t unsorted = 0;
    std::int64_t hidden = 0;
    std::int64_t unchecked = 0;
    std::int64_t rev = 0;  // the library's people revision counter
    bool operator==(const FaceOverview&) const = default;
};
VEXLO_RECORD(FaceOverview, "FaceOverview", groups, people, unsorted, hidden, unchecked, rev)

enum class FaceView : std::uint8_t { Groups = 0, People = 1, Hidden = 2 };
enum class FaceOrder : std::uint8_t { Best = 0, Doubtful = 1, Unchecked = 2 };

template <>
struct EnumWords<FaceView> {
    static constexpr std::array<std::string_view, 3> words{"groups", "people", "hidden"};
};
template <>
struct EnumWords<FaceOrder> {
    static constexpr std::array<std::string_view, 3> words{"best", "doubtful", "unchecked"};
};

// A face found by the analysis; stored as one face row, never written as JSON.
struct NewFace {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float score = 0;
    std::vector<float> embedding;          // unit length
    std::optional<std::int64_t> frame_ms;  // for a face found in a video
    bool operator==(const NewFace&) const = default;
};

}  // namespace vexlo::core
