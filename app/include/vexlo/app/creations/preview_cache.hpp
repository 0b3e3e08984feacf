// The edit preview's one-entry cache: the decoded source of the photo last
// previewed, so that a slider move only re-applies the recipe. Held by the
// application state; its fields are guarded by `mu` and its picture is shared
// read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace vexlo::image {
struct Picture;
}

namespace vexlo::app::editor {

struct PreviewCache {
    std::mutex mu;
    std::shared_ptr<const image::Picture> picture;
    std::int64_t id = 0, mtime = 0, size = 0;
    std::uint32_t edge = 0;
    std::uint64_t decodes = 0;  // sources decoded so far
};

}  // namespace vexlo::app::editor
