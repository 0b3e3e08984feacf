/*
 * Hands library items, links and print jobs to the desktop, the share sheet or the window. An item
 * named by id is first looked up through PhotoStore, and its path is tested before an opener is
 * called. The refusals built here are invalid errors carrying a ready sentence, and failures of
 * the path lookups are rewrapped the same way from their user message. The actual opening,
 * revealing and sharing sit behind SystemOpener and ShareSheet, so the handlers work alike with a
 * real or a recording opener.
 */
#include "vexlo/app/handoff/handoff_commands.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/cloud/existing_paths.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/app/shell/window_ops.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

namespace {

using core::VexloError;

core::Status say(const char* sentence) { return core::fail(VexloError::invalid(sentence)); }

bool entry_exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symlink whose target is gone still counts as present.
    return ::lstat(path.c_str(), &st) == 0;
}

core::Status show_in_folder(const AppState& state, std::int64_t id) {
    auto photo = index::PhotoStore(state.db).get_photo(id);
    // The first test is the read's own failure, the second an id without a row; both get the same
    // answer.
    if (!photo || !*photo) return say("not in the library");
    const std::string& path = (*photo)->path;
    // A cloud-library item has no file or folder of its own on this system.
    if (core::cloudlib::is_cloud(path)) return say("its folder is not available");
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // Refused only when item and folder are both gone. With /a/b.jpg deleted but /a present the
    // call goes on, because the opener can fall back to the folder. A bare file name has an empty
    // parent, which counts as gone.
    if (!entry_exists(path) && (parent.empty() || !entry_exists(parent))) return say("its folder is not available");
    return show_in_folder_of(*state.system, path);
}

core::Status open_in_default_player(const AppState& state, std::int64_t id) {
    auto photo = index::PhotoStore(state.db).get_photo(id);
    if (!photo || !*photo || (*photo)->meta.kind != core::MediaKind::Video) return say("not a video");
    // The player is given a path: it must name the video beneath its folder.
    auto file = index::library_path(state.db, **photo);
    if (!file) return core::fail(VexloError::invalid(file.error().user_message()));
    if (!file->folder.empty() && !core::path_names_library_file(*file))
        return core::fail(VexloError::invalid(VexloError::not_found("").user_message()));
    auto local = core::cloudlib::local((*photo)->path, true);
    if (!local) return core::fail(VexloError::invalid(local.error().user_message()));
    // An absolute path starts with "/", so a file named "-a.mp4" is not refused by the opener for
    // its leading dash.
    return state.system->open(std::filesystem::absolute(*local).string());
}

core::Status open_web_link(const SystemOpener& opener, const std::string& url) {
    if (url.size() < 8 || !url.starts_with("https://")) return say("Only https links are opened.");
    return opener.open(url);
}

core::Status print_page(App& app, const std::string& window) {
    WindowOps* ops = app.shell().window_ops();
    if (!ops) return say("This window cannot print.");
    return ops->print(window);
}

}  // namespace

// An empty optional is a successful answer meaning there is no state to tell, as for an unknown id
// or a cloud-library item.
core::Result<std::optional<index::cloud::CloudFile>> cloud_state(const index::Db& db, std::int64_t id) {
    auto photo = index::PhotoStore(db).get_photo(id);
    if (!photo || !*photo || core::cloudlib::is_cloud((*photo)->path)) return std::optional<index::cloud::CloudFile>{};
    return index::cloud::describe((*photo)->path);
}

core::Result<std::uint64_t> share_photos(const AppState& state, const ShareSheet& sheet,
                                         const std::vector<std::int64_t>& ids) {
    // Counts the ids as sent, before they are resolved to paths; exactly kShareLimit ids still
    // pass.
    if (ids.size() > kShareLimit)
        return core::fail(
            VexloError::invalid(fmt::format("The share sheet takes up to {} at a time. Pick fewer.", kShareLimit)));
    auto paths = existing_paths(state.db, ids);
    if (!paths) return core::fail(paths.error());
    if (auto shared = sheet.share(*paths); !shared) return core::fail(shared.error());
    // The number of paths handed to the sheet, which is not taken from the number of ids.
    return paths->size();
}

// Sharing by mail means opening a draft with the files attached; the other draft fields keep their
// defaults.
core::Status MailShareSheet::share(const std::vector<std::string>& files) const {
    Draft draft;
    draft.files = files;
    return drafts_->open_draft(draft);
}

// The handlers dereference the state's opener and share sheet directly, so both must be set before
// these commands run.
void register_handoff_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"show_in_folder">& in) { return show_in_folder(in.state(), in.get<"id">()); });
    t.on([](const In<"open_in_default_player">& in) { return open_in_default_player(in.state(), in.get<"id">()); });
    t.on([](const In<"open_web_link">& in) { return open_web_link(*in.state().system, in.get<"url">()); });
    t.on([](const In<"print_page">& in) { return print_page(in.app(), in.window()); });
    t.on([](const In<"cloud_state">& in) { return cloud_state(in.state().db, in.get<"id">()); });
    t.on([](const In<"share_photos">& in) { return share_photos(in.state(), *in.state().share, in.get<"ids">()); });
}

}  // namespace vexlo::app
