// UserTagStore: the tags the user gives photos (not the machine tags of the
// analysis), the tags promised to files not yet stored, and the switch that
// narrows Browse to the picks or to one tag (browse/user_tags.cpp; records in
// core/user_tags.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body; the switch's hits are a temporary table of the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
struct UserTagFilter;
struct UserTagCount;
struct TagUse;
}  // namespace vexlo::core

namespace vexlo::index {

using core::Result;
using core::Status;

class UserTagStore : public Store {
public:
    using Store::Store;

    // The tag as stored (an existing spelling wins over a new one that differs in case).
    Result<std::string> tag_photos(const std::vector<std::int64_t>& ids, const std::string& tag) const;
    Status untag_photos(const std::vector<std::int64_t>& ids, const std::string& tag) const;
    Result<std::vector<core::Photo>> list_tagged(const std::string& tag) const;
    Result<std::vector<std::int64_t>> list_tagged_ids(const std::string& tag) const;
    Result<std::vector<core::UserTagCount>> user_tags() const;
    Result<std::vector<core::TagUse>> tag_usage(const std::vector<std::int64_t>& ids) const;
    // Tags the photo at `path`, or promises the tag to the file once it is stored.
    Result<std::string> tag_path_when_known(const std::string& path, const std::string& tag) const;
    Status set_user_tag_filter(const std::optional<core::UserTagFilter>& filter) const;
    // "picked" or "tag:" and a name; a tag no longer listed turns the switch off.
    Result<std::optional<std::string>> active_user_tag() const;
};

}  // namespace vexlo::index
