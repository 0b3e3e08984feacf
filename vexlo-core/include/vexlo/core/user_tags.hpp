// User tags: the stored form of a typed tag name, the value of the user-tag
// filter switch, and the records in which tags are reported.
// Pure functions and plain values: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vexlo/core/describe.hpp"

namespace vexlo::core {

// The answer callers give when normalize_tag refuses a name.
inline constexpr std::string_view kTagNameSentence = "Type a name for the tag, up to 60 characters.";
inline constexpr std::size_t kMaxTagChars = 60;

// Trims Unicode white space, drops one leading "#", joins inner runs of white
// space with one blank; none when the result is empty, longer than 60 code
// points, or the text is not valid UTF-8. Letter case stays.
std::optional<std::string> normalize_tag(std::string_view text);

// The text without surrounding Unicode white space (the form in which a tag
// is taken off photos); an invalid UTF-8 sequence counts as no white space.
std::string_view trim_white_space(std::string_view text);

// The value of the user-tag filter switch: the picked items, or one tag.
struct UserTagFilter {
    struct Picked {
        bool operator==(const Picked&) const = default;
    };
    struct Tag {
        std::string name;
        bool operator==(const Tag&) const = default;
    };
    std::variant<Picked, Tag> value;

    static UserTagFilter picked() { return {Picked{}}; }
    static UserTagFilter tag(std::string name) { return {Tag{std::move(name)}}; }
    bool is_picked() const { return std::holds_alternative<Picked>(value); }
    // The tag name; none for Picked.
    const std::string* tag_name() const;

    // "picked", or "tag:" followed by at least one byte (kept as is).
    static std::optional<UserTagFilter> parse(std::string_view key);
    std::string key() const;

    bool operator==(const UserTagFilter&) const = default;
};

struct UserTagCount {
    std::string name;
    std::int64_t count = 0;
    bool operator==(const UserTagCount&) const = default;
};
VEXLO_RECORD(UserTagCount, "UserTagCount", name, count)

// One user tag and on how many of a given set of items it is.
struct TagUse {
    std::string name;
    std::int64_t on = 0;
    bool operator==(const TagUse&) const = default;
};
VEXLO_RECORD(TagUse, "TagUse", name, on)

}  // namespace vexlo::core
