// Face crops: the square pictures of detected faces that the interface shows,
// cut from an encoded picture and cached one file per name in the faces
// folder. Pure functions but cached_face, which reads and writes that folder
// without a lock: two writers of one name each write a temporary of their own
// and the last rename wins, both with the same bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/analysis/result.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::analysis::people {

using Bytes = std::vector<std::uint8_t>;
// Crop bytes, or what failed.
using CropResult = Result<Bytes>;

// A square around the face box (fractions of the picture), its side
// (1 + margin) times the box's larger side, slid inside the picture and
// scaled to size x size with the triangle filter.
image::Picture crop_square(const image::Picture& picture, std::uint32_t size, float x, float y, float w, float h,
                           float margin);

// The JPEG (quality 85) of the face crop of an encoded picture, margin 0.35.
CropResult face_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t size, float x, float y, float w, float h);

// The crop edge a face address asks for with "s=": 96, 160 or 320; 96 otherwise.
std::uint32_t face_size(std::optional<std::string_view> query);

// "{name}.jpg" of the faces folder when it holds bytes; otherwise the loader's
// crop, stored as that file (a failure to store is ignored), or its error.
CropResult cached_face(const std::filesystem::path& faces_dir, const std::string& name,
                       const std::function<CropResult()>& loader);

}  // namespace vexlo::analysis::people
