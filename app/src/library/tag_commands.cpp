// The user's own tags: putting a tag on items and taking it off (undoable
// actions), and the lists of tags and tagged items.
#include <fmt/format.h>

#include "library_common.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"

namespace vexlo::app {

core::Result<std::string> tag_photos(const index::Db& db, const std::vector<std::int64_t>& ids,
                                     const std::string& tag) {
    // The label shows the tag as typed, only its outer white space trimmed.
    const auto label = fmt::format("Tagged {} {}", library::counted(ids.size(), "photo"), core::trim_white_space(tag));
    return db.undoable(label, false, [&] { return index::UserTagStore(db).tag_photos(ids, tag); });
}

core::Status untag_photos(const index::Db& db, const std::vector<std::int64_t>& ids, const std::string& tag) {
    const auto label =
        fmt::format("Took the tag {} off {}", core::trim_white_space(tag), library::counted(ids.size(), "photo"));
    return db.undoable(label, false, [&] { return index::UserTagStore(db).untag_photos(ids, tag); });
}

namespace library {

namespace {
// Looked up as sent, only its outer white space trimmed: "#beach" is not "beach".
std::string trimmed(const std::string& tag) { return std::string(core::trim_white_space(tag)); }
}  // namespace

void register_tag_commands(CommandTable& t) {
    t.on(db_failure_on_throw(
        [](const In<"tag_photos">& in) { return tag_photos(db_of(in), in.get<"ids">(), in.get<"tag">()); }));
    t.on(db_failure_on_throw(
        [](const In<"untag_photos">& in) { return untag_photos(db_of(in), in.get<"ids">(), in.get<"tag">()); }));
    t.on(db_failure_on_throw(
        [](const In<"tag_usage">& in) { return index::UserTagStore(db_of(in)).tag_usage(in.get<"ids">()); }));
    t.on([](const In<"user_tags">& in) { return index::UserTagStore(db_of(in)).user_tags(); });
    t.on([](const In<"list_tagged">& in) {
        return index::UserTagStore(db_of(in)).list_tagged(trimmed(in.get<"tag">()));
    });
    t.on([](const In<"list_tagged_ids">& in) {
        return index::UserTagStore(db_of(in)).list_tagged_ids(trimmed(in.get<"tag">()));
    });
}

}  // namespace library
}  // namespace vexlo::app
