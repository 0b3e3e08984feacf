// Collage commands: the page layouts offered, the user's stored design
// document, and saving a page through the road of created pictures.
// Stateless; the commands run on the dispatcher's threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/image/collage_render.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

struct FrameArg {
    std::int64_t photo_id = 0;
    float x = 0, y = 0, w = 0, h = 0;
    float focus_x = 0.5f, focus_y = 0.5f;
    float zoom = 1;
};
VEXLO_RECORD_WITH(FrameArg, "FrameArg", (core::record::Options{.array_form = true}), photo_id, x, y, w, h, focus_x,
                  focus_y, zoom)

// The page as the interface sends it with save_collage.
struct SaveArgs {
    float paper_w_mm = 0, paper_h_mm = 0;
    std::uint32_t dpi = 0;
    std::string background;
    float corner_mm = 0;
    float border_mm = 0;
    std::string border_colour;
    bool shadow = false;
    std::vector<FrameArg> frames;
};
VEXLO_RECORD_WITH(SaveArgs, "SaveArgs", (core::record::Options{.array_form = true}), paper_w_mm, paper_h_mm, dpi,
                  background, corner_mm, border_mm, border_colour, shadow, frames)

namespace collage {

inline constexpr std::size_t kMaxDocument = 1'000'000;

// "#rrggbb" or "rrggbb" in either case; the sentence for the user otherwise.
core::Result<image::collage::Rgb> parse_colour(std::string_view text);

// The render request of a page: the colours read and every frame's photo
// found in the library (present), or the sentence for the user.
core::Result<image::collage::CollageRequest> request_of(const index::Db& db, const SaveArgs& args);

core::Status set_document(const index::Db& db, const std::string& doc);

}  // namespace collage
}  // namespace vexlo::app
