/*
 * Connects the creation commands to the code that does their work: collages, photo edits, edited
 * copies and video frames. The two handlers that save through saved::run check their sources
 * first, then get a target from saved::plan, and only then pass on a writer, so a refused argument
 * stops the save before the writer is called. Edits are kept as recipe text per photo id, and no
 * text means no edit. The registration function at the end binds the handlers to the table.
 */
#include "vexlo/app/creations/creation_commands.hpp"

#include <filesystem>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/creations/collage.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/commands/creations.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/creations/video_frame.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/edit.hpp"
#include "vexlo/image/edit_copy.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/creations/edits.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {

namespace {

// A collage has no original to be saved beside, hence the nullopt given to plan: the choice must
// name a folder or the save is refused.
core::Result<std::string> save_collage(const commands::creations::In<"save_collage">& in) {
    const index::Db& db = in.state().db;
    auto request = collage::request_of(db, in.get<"args">());
    if (!request) return core::fail(request.error());
    auto plan = saved::plan(db, in.get<"choice">(), std::nullopt);
    if (!plan) return core::fail(plan.error());
    const auto& req = *request;
    // The writer holds req by reference, which works because saved::run calls it before returning.
    return saved::run(in.app(), in.state(), in.autoscan(), *plan,
                      [&req](const std::string& target, std::uint8_t quality) -> core::Result<std::string> {
                          auto page = image::collage::render(req);
                          if (!page) return core::fail(page.error());
                          return image::collage::save(*page, target, req.dpi, quality);
                      });
}

using commands::creations::In;

// A stored text that is no recipe reads as none, as if nothing were stored.
core::Result<std::optional<image::edit::Recipe>> edit_get(const In<"edit_get">& in) {
    auto stored = index::edits::get_edit(in.state().db, in.get<"id">());
    if (!stored) return core::fail(stored.error());
    // No stored edit is a successful, empty answer; only a failed read of the store is an error.
    if (!*stored) return std::optional<image::edit::Recipe>();
    auto recipe = core::json::read_text<image::edit::Recipe>(**stored);
    if (!recipe) return std::optional<image::edit::Recipe>();
    return std::optional(recipe->clean());
}

core::Status edit_set(const In<"edit_set">& in) {
    // Cleaning comes before the identity test, so a recipe that changes nothing once cleaned goes
    // to the store as nullopt rather than as text.
    const auto cleaned = in.get<"recipe">().clean();
    const auto text = cleaned.is_identity() ? std::nullopt : std::optional(image::edit::to_json(cleaned));
    auto stored = index::edits::set_edit(in.state().db, in.get<"id">(), text);
    if (!stored) return core::fail(stored.error());
    return {};
}

// Writes an edited copy either into the chosen folder or beside the original. Videos are refused
// with the same message as missing photos.
core::Result<std::string> edit_save_copy(const In<"edit_save_copy">& in) {
    const index::Db& db = in.state().db;
    auto photo = index::PhotoStore(db).get_photo(in.get<"id">());
    if (!photo) return core::fail(photo.error());
    if (!*photo || (*photo)->missing || (*photo)->meta.kind == core::MediaKind::Video)
        return core::fail(core::VexloError::invalid("This photo is no longer in the library."));
    // source is the path as the library records it, used for the cloud test and for planning; file
    // is the resolved path, the one that gets read.
    const std::string source = (*photo)->path;
    auto file = index::library_path(db, **photo);
    if (!file) return core::fail(file.error());
    const SaveChoice& choice = in.get<"choice">();
    // A folder of nothing but white space counts as none. saved::plan applies the same test, and
    // the two must agree, or the checks below would be skipped for a copy that still lands beside
    // the original.
    const bool beside = !choice.dir || choice.dir->find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    if (beside && core::cloudlib::is_cloud(source))
        return core::fail(core::VexloError::invalid(
            "This photo is in the Photos library, so a copy can't be saved beside it. Choose another folder."));
    // Beside the original means in its folder beneath the library folder, never where a link swapped in leads.
    if (beside && !core::parent_is_beneath(*file))
        return core::fail(core::VexloError::invalid(
            "The folder " + std::filesystem::path(source).parent_path().string() + " is not there."));
    auto plan = saved::plan(db, choice, source);
    if (!plan) return core::fail(plan.error());
    std::optional<image::edit_copy::Redate> redate;
    // The clock is read only when the choice asks for today's date; otherwise redate stays empty.
    if (choice.today) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        redate = image::edit_copy::Redate{*choice.today, now};
    }
    const image::edit::Recipe& recipe = in.get<"recipe">();
    return saved::run(in.app(), in.state(), in.autoscan(), *plan, [&](const std::string& target, std::uint8_t quality) {
        return image::edit_copy::save_copy_to(*file, recipe, target, quality, redate);
    });
}

// Narrows the given ids to those with a stored edit. They come back in the order of the store's
// rows, which need not be the order asked.
core::Result<std::vector<std::int64_t>> edit_ids(const In<"edit_ids">& in) {
    auto stored = index::edits::edits_among(in.state().db, in.get<"ids">());
    if (!stored) return core::fail(stored.error());
    std::vector<std::int64_t> ids;
    ids.reserve(stored->size());
    for (const auto& row : *stored) ids.push_back(row.first);
    return ids;
}

core::Result<SavedFrame> video_frame(const In<"save_video_frame">& in) {
    // The header lookup refers to in, so the request must not outlive this call.
    FrameRequest request{in.raw(), in.body(), [&in](std::string_view name) { return in.header(name); }};
    return save_video_frame(in.app(), in.state(), request);
}

}  // namespace

// No command name is passed to the table: the In parameter of each handler is what tells the
// commands apart.
void register_creation_commands(CommandTable& t) {
    using commands::creations::In;
    t.on([](const In<"save_folder_known">& in) { return saved::save_folder_known(in.state().db, in.get<"dir">()); });
    t.on([](const In<"collage_templates">&) { return image::collage::templates(); });
    // Reads the same "collage" key that collage::set_document writes, so the key has to change in
    // both places.
    t.on([](const In<"get_collage">& in) { return index::SettingStore(in.state().db).get_setting("collage"); });
    t.on([](const In<"set_collage">& in) { return collage::set_document(in.state().db, in.get<"doc">()); });
    t.on(save_collage);
    t.on(edit_get);
    t.on(edit_set);
    t.on(edit_ids);
    t.on(edit_save_copy);
    t.on(video_frame);
}

}  // namespace vexlo::app
