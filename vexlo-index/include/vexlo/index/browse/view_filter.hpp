// The view filter every library listing goes through, and its rendering as a
// tail of SQL conditions with named parameters. Plain values; thread-safe to copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// `since` with this value asks for undated items only (-(2^53 - 1)).
inline constexpr std::int64_t UNDATED_SINCE = -9007199254740991;

// What the caller asks for.
struct ViewFilter {
    core::SortOrder order = core::SortOrder::Newest;
    std::optional<std::int64_t> folder_id;
    std::optional<core::MediaKind> kind;
    std::optional<core::Bounds> bounds;
    std::optional<std::int64_t> max_id;
    std::optional<std::int64_t> since;  // inclusive
    std::optional<std::int64_t> until;  // exclusive
    bool search = false;
};

// The rendered form.
struct Filter {
    enum class Box : std::uint8_t { None, Unusable, Usable };

    std::optional<std::int64_t> folder;
    std::optional<std::int64_t> kind;
    std::optional<std::int64_t> max_id;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    Box box = Box::None;
    core::Bounds bounds;  // normalised; meaningful when box is Usable
    bool undated = false;
    bool in_search = false;
    bool show_hidden = false;

    static Filter from_view(const ViewFilter& view, bool show_hidden);

    // Always starts with " AND": the parts below, together.
    std::string sql() const;
    // The parts, each empty or starting with " AND": duplicates, highest id
    // and search; the hidden state with the folder; kind; dates; map box.
    std::string common_sql() const;
    std::string place_sql() const;
    std::string kind_sql() const;
    std::string dates_sql() const;
    std::string box_sql() const;
    sql::Params params() const;
};

// The ORDER BY text of a browse order.
std::string_view order_sql(core::SortOrder order);

}  // namespace vexlo::index
