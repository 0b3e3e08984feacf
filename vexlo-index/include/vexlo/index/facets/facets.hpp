// What the filter sidebar asks of the facet counts, and the base set of photo
// ids each count starts from: the view together with the switch values the
// caller passes, where the facet being counted leaves out its own choice.
// Plain values: thread-safe to copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

struct FacetRequest {
    std::optional<std::string> tag;  // machine tag
    std::optional<std::int64_t> person;
    std::optional<std::string> camera;  // normalised name, or "vendor:" and a vendor
    std::optional<core::UserTagFilter> utag;
    std::optional<std::string> missing;                               // "location" takes part; other values add nothing
    std::optional<std::string> share;                                 // "new" or "private"; other values add nothing
    std::vector<std::vector<std::string>> tag_groups;                 // machine-tag labels per group
    bool trip_dates = false;                                          // the view's dates are a chosen trip's
    std::vector<std::pair<std::int64_t, std::int64_t>> trip_windows;  // [start, end) per trip
    std::optional<std::int64_t> recent_since;
};

// The switch values that take part in one base.
struct FacetSwitches {
    std::optional<std::string> tag;
    std::optional<std::int64_t> person;
    std::optional<std::string> camera;
    std::optional<core::UserTagFilter> utag;
    std::optional<std::string> missing;
    std::optional<std::string> share;
};

class FacetBase {
public:
    struct Without {
        bool folder = false;
        bool kind = false;
        bool dates = false;
    };

    // The view's search flag plays no part; the box, the highest id and the
    // given switch values stay.
    static FacetBase make(const ViewFilter& view, Without without, const FacetSwitches& switches, bool show_hidden);

    // "SELECT id FROM photos WHERE missing = 0" with the filter's tail and the switch conditions.
    const std::string& sql() const { return sql_; }
    sql::Params params() const;

    Filter filter;
    std::optional<std::int64_t> person;
    std::optional<std::string> tag;
    std::optional<std::string> camera;
    std::optional<std::string> utag;  // the tag name when the user-tag choice is a tag

private:
    std::string sql_;
};

}  // namespace vexlo::index
