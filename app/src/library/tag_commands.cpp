// The user's own tags: putting a tag on items and taking it off (undoable
// actions), and the lists of tags and tagged items.
#include <fmt/format.h>

#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

core::Result<std::string> tag_photos(const index::Db& db, const std::vector<std::int64_t>& ids, const std::string& tag) {
    // The label shows the tag as typed, only its outer white space trimmed.
    const auto label = fmt::format("Tagged {} {}", library::counted(ids.size(), "photo"), core::trim_white_space(tag));
    return db.undoable(label, false, [&] { return db.tag_photos(ids, tag); });
}

core::Status untag_photos(const index::Db& db, const std::vector<std::int64_t>& ids, const std::string& tag) {
    const auto label =
        fmt::format("Took the tag {} off {}", core::trim_white_space(tag), library::counted(ids.size(), "photo"));
    return db.undoable(label, false, [&] { return db.untag_photos(ids, tag); });
}

namespace library {

namespace {
// Looked up as sent, only its outer white space trimmed: "#beach" is not "beach".
std::string trimmed_tag(const Invocation& inv) { return std::string(core::trim_white_space(inv.args.text("tag"))); }
}  // namespace

void register_tag_commands(CommandTable& t) {
    t.handle("tag_photos", db_failure_on_throw([](Invocation& inv) {
                 return answer(tag_photos(db_of(inv), inv.args.i64_list("ids"), inv.args.text("tag")));
             }));
    t.handle("untag_photos", db_failure_on_throw([](Invocation& inv) {
                 return answer(untag_photos(db_of(inv), inv.args.i64_list("ids"), inv.args.text("tag")));
             }));
    t.handle("tag_usage", db_failure_on_throw([](Invocation& inv) {
                 return answer(db_of(inv).tag_usage(inv.args.i64_list("ids")));
             }));
    t.handle("user_tags", [](Invocation& inv) { return answer(db_of(inv).user_tags()); });
    t.handle("list_tagged", [](Invocation& inv) { return answer(db_of(inv).list_tagged(trimmed_tag(inv))); });
    t.handle("list_tagged_ids", [](Invocation& inv) { return answer(db_of(inv).list_tagged_ids(trimmed_tag(inv))); });
}

}  // namespace library
}  // namespace vexlo::app
