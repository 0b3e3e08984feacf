// The plain records through which the library is browsed. They hold no
// behaviour beyond Bounds::normalized; their JSON writers live in
// json_records.hpp, their strict readers (enums, Bounds) are declared here.
// Plain values: copy or move them between threads freely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core {

enum class MediaKind : std::uint8_t { Photo = 0, Video = 1 };
enum class SortOrder : std::uint8_t { Newest = 0, Oldest = 1 };

template <>
struct EnumWords<MediaKind> {
    static constexpr std::array<std::string_view, 2> words{"photo", "video"};
};
template <>
struct EnumWords<SortOrder> {
    static constexpr std::array<std::string_view, 2> words{"newest", "oldest"};
};

struct PhotoMeta {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::int64_t> taken_at;
    std::optional<std::string> camera;
    std::optional<double> gps_lat;
    std::optional<double> gps_lon;
    MediaKind kind = MediaKind::Photo;
    std::optional<std::int64_t> duration_ms;

    bool operator==(const PhotoMeta&) const = default;
};
VEXLO_RECORD(PhotoMeta, "PhotoMeta", width, height, taken_at, camera, gps_lat, gps_lon, kind, duration_ms)

struct Photo {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // milliseconds since 1970
    PhotoMeta meta;
    bool missing = false;

    bool operator==(const Photo&) const = default;
};
VEXLO_RECORD(Photo, "Photo", id, folder_id, path, size, mtime, (flat, meta), missing)

struct Folder {
    std::int64_t id = 0;
    std::string path;
    bool operator==(const Folder&) const = default;
};
VEXLO_RECORD(Folder, "Folder", id, path)

struct FolderInfo {
    std::int64_t id = 0;
    std::string path;
    std::int64_t count = 0;
    bool feeds_master = false;
    bool operator==(const FolderInfo&) const = default;
};
VEXLO_RECORD(FolderInfo, "FolderInfo", id, path, count, feeds_master)

struct DayGroup {
    std::optional<std::string> day;  // "YYYY-MM-DD" (UTC), none for undated items
    std::int64_t count = 0;
    std::int64_t first_index = 0;
    bool operator==(const DayGroup&) const = default;
};
VEXLO_RECORD(DayGroup, "DayGroup", day, count, first_index)

struct GeoPoint {
    std::int64_t id = 0;
    double lat = 0;
    double lon = 0;
    bool operator==(const GeoPoint&) const = default;
};
VEXLO_RECORD(GeoPoint, "GeoPoint", id, lat, lon)

struct Bounds {
    double south = 0;
    double west = 0;
    double north = 0;
    double east = 0;

    // A clamped copy, or none for a box that cannot match anything.
    std::optional<Bounds> normalized() const;
    bool operator==(const Bounds&) const = default;
};

// Read from an array of exactly four numbers (south, west, north, east) or an
// object with those four keys in any order; integers and decimals both become f64.
VEXLO_RECORD_WITH(Bounds, "Bounds", (record::Options{.array_form = true}), south, west, north, east)

struct FacetCounts {
    std::int64_t photos = 0;
    std::int64_t videos = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> folders;
    std::vector<std::pair<std::string, std::int64_t>> tags;
    std::vector<std::int64_t> tag_groups;
    std::vector<std::string> tag_group_names;
    std::vector<std::pair<std::int64_t, std::int64_t>> people;
    std::vector<std::int64_t> trips;
    std::int64_t recent = 0;
    std::vector<std::tuple<std::string, std::string, std::int64_t>> cameras;
    std::int64_t no_location = 0;
    bool operator==(const FacetCounts&) const = default;
};
VEXLO_RECORD(FacetCounts, "FacetCounts", photos, videos, folders, tags, tag_groups, tag_group_names, people, trips,
             recent, cameras, no_location)

struct LoadProgress {
    std::int64_t photos = 0;
    std::int64_t shown = 0;
    std::int64_t hashed = 0;
    std::int64_t tagged = 0;
    std::int64_t scanned = 0;
    std::int64_t faces = 0;
    std::int64_t duplicates = 0;
    std::int64_t pending = 0;
    std::int64_t pending_videos = 0;
    bool operator==(const LoadProgress&) const = default;
};
VEXLO_RECORD(LoadProgress, "LoadProgress", photos, shown, hashed, tagged, scanned, faces, duplicates, pending,
             pending_videos)

}  // namespace vexlo::core
