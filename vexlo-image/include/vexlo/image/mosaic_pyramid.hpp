// The built mosaic's folder: "full.png" (with the print resolution) beside a
// pyramid of 256 x 256 JPEG tiles, "z/{level}/{column}/{row}.jpg", level 0
// the smallest. A new mosaic is written into the sibling "{name}.new" and
// swapped in whole, so readers see the old mosaic or the new one, never half.
//
// PyramidWriter takes the page a band of rows at a time and writes every
// level as the rows arrive: no level is ever held whole. One writer per
// folder at a time (the mosaic job's gate); view_tile takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::mosaic {

inline constexpr std::uint32_t kViewTile = 256;

struct BuiltDims {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dpi = 0;
    std::uint32_t levels = 0;
};

// 1 + the halvings (rounded up) of the longer side until it fits in one tile.
std::uint32_t level_count(std::uint32_t width, std::uint32_t height);

// JPEG bytes at the quality, kept within 1 to 100.
core::Result<std::vector<std::uint8_t>> jpeg_bytes(const Picture& p, std::uint8_t quality);

class PyramidWriter {
public:
    // Clears and makes the new folder beside `built`.
    static core::Result<std::unique_ptr<PyramidWriter>> begin(const std::filesystem::path& built, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t dpi);
    ~PyramidWriter();  // an unfinished writer removes its new folder
    PyramidWriter(const PyramidWriter&) = delete;
    PyramidWriter& operator=(const PyramidWriter&) = delete;

    // Rows of the page in order, top to bottom, RGB of the page's width.
    core::Status add_band(const Picture& band);
    // Writes what is left, then replaces the built folder with the new one.
    core::Result<BuiltDims> finish();

    struct State;

private:
    explicit PyramidWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

core::Result<BuiltDims> write_built(const Picture& picture, const std::filesystem::path& built, std::uint32_t dpi);

inline constexpr std::string_view kSaveEnding = "Save the mosaic as a .png, .jpg, .gif or .webp file.";

// A new file at `target` (or at the next free name) holding the built
// mosaic, in the kind of the target's ending; answers the path written.
core::Result<std::string> save_built(const std::filesystem::path& built, const std::string& target, std::uint32_t dpi,
                                     std::uint8_t quality);

// The tile's bytes; none when it cannot be read for any reason.
std::optional<std::vector<std::uint8_t>> view_tile(const std::filesystem::path& built, std::uint32_t level,
                                                   std::uint32_t x, std::uint32_t y);

// The sibling folder a new mosaic is written into.
std::filesystem::path new_folder_of(const std::filesystem::path& built);

}  // namespace vexlo::image::mosaic
