// Folding the results of a video's frames into one: the normalised mean of
// the frame vectors, the union of the frames' tags with each label's best
// score, and one face per person (the most prominent). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/faces.hpp"

namespace vexlo::analysis::video_sum {

std::optional<std::vector<float>> mean_unit(const std::vector<std::vector<float>>& vectors);
std::vector<std::pair<std::string, float>> merge_tags(
    const std::vector<std::vector<std::pair<std::string, float>>>& lists);
// (frame number, face) pairs kept, in input order.
std::vector<std::pair<std::size_t, core::NewFace>> one_face_per_person(
    const std::vector<std::pair<std::size_t, core::NewFace>>& faces);

}  // namespace vexlo::analysis::video_sum
