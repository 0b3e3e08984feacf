// The vocabulary of automatic tags: 14 categories in a fixed order, each a
// display name and its labels, 202 labels in all, every label in exactly one
// category. Labels are lower-case English terms used verbatim as tag names.
// Constants: safe to read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vexlo::analysis::tags {

struct Category {
    std::string_view name;
    std::span<const std::string_view> labels;
};

// The categories in vocabulary order; a category's index is its position here.
std::span<const Category> vocabulary();

struct CategoryOf {
    std::string_view name;
    std::size_t index = 0;  // 0 to 13
    bool operator==(const CategoryOf&) const = default;
};

// The category of a vocabulary label (the whole text, case-sensitive); none
// for any other text, such as a user's own tag or a label in other case.
std::optional<CategoryOf> category_of(std::string_view label);

}  // namespace vexlo::analysis::tags
