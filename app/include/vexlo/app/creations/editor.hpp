// The edit preview route: "edit/{id}?{recipe}" answers the photo rendered with
// the recipe of the address as a JPEG, for the editor's live view. The
// application state's PreviewCache keeps the decoded source of the photo last
// previewed, so a slider move only re-applies the recipe.
//
// Each request renders on a thread of its own (the shell's request threads).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "vexlo/app/creations/preview_cache.hpp"
#include "vexlo/image/edit.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class SchemeRouter;

namespace editor {

// The recipe and edge of a preview address's query.
struct PreviewAsk {
    image::edit::Recipe recipe;  // cleaned
    std::uint32_t edge = 1200;   // 64..2400
};
PreviewAsk read_query(std::optional<std::string_view> query);

// The edge the source is decoded at: larger for a crop, so that the kept part
// still fills the edge, at most 4096.
std::uint32_t source_edge(const PreviewAsk& ask);

// The JPEG of the preview, or the status to answer (404, 500).
std::expected<std::vector<std::uint8_t>, int> preview(const index::Db& db, PreviewCache& cache, std::int64_t id,
                                                      std::optional<std::string_view> query);

void register_route(SchemeRouter& router);

}  // namespace editor
}  // namespace vexlo::app
