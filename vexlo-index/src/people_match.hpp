// Known people as anchors for matching faces, and the confident-match rule:
// a face goes to the best-ranked confirmed person when the mean of its top 3
// similarities to that person's anchors is at least 0.50 and leads the next
// person by at least 0.05. On a connection the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexlo/index/sqlite.hpp"

namespace vexlo::index::people {

// (person id, anchor vectors), ascending person id; vectors in face id order.
using Anchors = std::vector<std::pair<std::int64_t, std::vector<std::vector<float>>>>;

struct Anchor {
    std::int64_t person = 0;
    const std::vector<std::vector<float>>* vectors = nullptr;
};

// Confirmed faces of confirmed people (named and visible ones only with `named_only`),
// a large set trimmed to the 85 % nearest its centroid and sampled down to 200.
core::Result<Anchors> anchors_of(sql::Connection& conn, bool named_only);
std::vector<Anchor> anchor_refs(const Anchors& anchors);
// Face id -> the people it was rejected from.
core::Result<std::unordered_map<std::int64_t, std::vector<std::int64_t>>> rejections_of(sql::Connection& conn);

float similarity(std::span<const float> a, std::span<const float> b);
// (person, mean of the top k similarities), best first; ties keep anchor order.
std::vector<std::pair<std::int64_t, float>> rank_people(std::span<const float> v, const std::vector<Anchor>& anchors,
                                                        const std::vector<std::int64_t>& skip, std::size_t k);
std::optional<std::int64_t> confident_match(std::span<const float> v, const std::vector<Anchor>& anchors,
                                            const std::vector<std::int64_t>& skip);

}  // namespace vexlo::index::people
