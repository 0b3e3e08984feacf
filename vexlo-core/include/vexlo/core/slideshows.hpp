// Slideshow and filter-set records, and LiveFilter: the portable form of the
// browse filters that both carry and that the library stores as JSON text.
// Readers follow json.hpp's strict rules; writers are in json_records.hpp.
// Plain values: copy or move them between threads freely.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::core {

enum class SlideshowKind : std::uint8_t { Fixed = 0, Live = 1 };
enum class SlideshowOrder : std::uint8_t { Shuffle = 0, Oldest = 1, Newest = 2, Arranged = 3 };
enum class SlideshowTransition : std::uint8_t { Fade = 0, Zoom = 1, Cut = 2 };
enum class SlideshowFit : std::uint8_t { Fit = 0, Fill = 1 };

template <>
struct EnumWords<SlideshowKind> {
    static constexpr std::array<std::string_view, 2> words{"fixed", "live"};
};
template <>
struct EnumWords<SlideshowOrder> {
    static constexpr std::array<std::string_view, 4> words{"shuffle", "oldest", "newest", "arranged"};
};
template <>
struct EnumWords<SlideshowTransition> {
    static constexpr std::array<std::string_view, 3> words{"fade", "zoom", "cut"};
};
template <>
struct EnumWords<SlideshowFit> {
    static constexpr std::array<std::string_view, 2> words{"fit", "fill"};
};

// Every field optional: an absent field sets no condition of its kind.
struct LiveFilter {
    std::optional<std::int64_t> folder_id;
    std::optional<MediaKind> kind;
    std::optional<Bounds> bounds;
    std::optional<std::int64_t> since;  // capture time at or after, Unix seconds
    std::optional<std::int64_t> until;  // capture time before, Unix seconds
    std::optional<std::string> tag;     // machine tag
    std::optional<std::int64_t> person;
    std::optional<std::string> camera;  // display name, or "vendor:" + vendor
    std::optional<std::string> utag;    // user tag name
    std::optional<std::string> label;   // description for display
    std::optional<std::uint32_t> recent_days;
    std::optional<std::string> set_name;  // the filter set it was copied from
    bool operator==(const LiveFilter&) const = default;
};
// Read from an object with any subset of the twelve keys (null = absent), or
// an array of up to twelve values in field order.
VEXLO_RECORD_WITH(LiveFilter, "LiveFilter", (record::Options{.defaulted = true, .array_form = true}), folder_id, kind,
                  bounds, since, until, tag, person, camera, utag, label, recent_days, set_name)

struct Slideshow {
    std::int64_t id = 0;
    std::string name;
    SlideshowKind kind = SlideshowKind::Fixed;
    std::optional<LiveFilter> filter;
    std::int64_t cap = 0;  // most photos shown; 0 or less: all
    std::int64_t seconds = 0;
    SlideshowOrder order = SlideshowOrder::Shuffle;
    SlideshowTransition transition = SlideshowTransition::Fade;
    SlideshowFit fit = SlideshowFit::Fit;
    bool caption = false;
    bool screen_saver = false;
    bool daily_desktop = false;
    bool daily_lock = false;
    std::int64_t last_used = 0;
    std::int64_t count = 0;
    bool operator==(const Slideshow&) const = default;
};
// Read from an object with every key but "filter" required, or an array of
// exactly 15.
VEXLO_RECORD_WITH(Slideshow, "Slideshow", (record::Options{.array_form = true}), id, name, kind, filter, cap, seconds,
                  order, transition, fit, caption, screen_saver, daily_desktop, daily_lock, last_used, count)

struct FilterSet {
    std::int64_t id = 0;
    std::string name;
    LiveFilter filter;
    bool operator==(const FilterSet&) const = default;
};
VEXLO_RECORD(FilterSet, "FilterSet", id, name, filter)

}  // namespace vexlo::core
