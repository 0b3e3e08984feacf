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

core::Result<std::string> save_collage(const commands::creations::In<"save_collage">& in) {
    const index::Db& db = in.state().db;
    auto request = collage::request_of(db, in.get<"args">());
    if (!request) return core::fail(request.error());
    auto plan = saved::plan(db, in.get<"choice">(), std::nullopt);
    if (!plan) return core::fail(plan.error());
    const auto& req = *request;
    return saved::run(in.app(), in.state(), in.autoscan(), *plan,
                      [&req](const std::string& target, std::uint8_t quality) -> core::Result<std::string> {
                          auto page = image::collage::render(req);
                          if (!page) return core::fail(page.error());
                          return image::collage::save(*page, target, req.dpi, quality);
                      });
}

// The rows of the recipe commands name the recipe by its contract name only,
// so these handlers read their arguments from the checked payload themselves.
template <class T>
core::Result<T> arg(const Invocation& inv, std::string_view key) {
    const core::json::Value* v = inv.args.find(key);
    auto r = v ? core::json::read<T>(*v) : core::Result<T>(core::fail(core::json::missing_field(key)));
    if (!r)
        return core::fail(core::VexloError::invalid("invalid args `" + std::string(key) + "` for command `" +
                                                    inv.def.name + "`: " + r.error().text()));
    return r;
}

Reply edit_get(Invocation& inv) {
    auto id = arg<std::int64_t>(inv, "id");
    if (!id) return Reply::failure(id.error());
    auto stored = index::edits::get_edit(inv.state->db, *id);
    if (!stored) return Reply::failure(stored.error());
    // A stored text that is no recipe reads as none, as if nothing were stored.
    auto recipe = *stored ? core::json::read_text<image::edit::Recipe>(**stored)
                          : core::Result<image::edit::Recipe>(core::fail(core::VexloError::invalid("none")));
    return recipe ? Reply::value(image::edit::to_json(recipe->clean())) : Reply::null();
}

Reply edit_set(Invocation& inv) {
    auto id = arg<std::int64_t>(inv, "id");
    if (!id) return Reply::failure(id.error());
    auto recipe = arg<image::edit::Recipe>(inv, "recipe");
    if (!recipe) return Reply::failure(recipe.error());
    const auto cleaned = recipe->clean();
    const auto text = cleaned.is_identity() ? std::nullopt : std::optional(image::edit::to_json(cleaned));
    auto stored = index::edits::set_edit(inv.state->db, *id, text);
    return stored ? Reply::null() : Reply::failure(stored.error());
}

core::Result<std::string> edit_save_copy(Invocation& inv) {
    auto id = arg<std::int64_t>(inv, "id");
    if (!id) return core::fail(id.error());
    auto recipe_arg = arg<image::edit::Recipe>(inv, "recipe");
    if (!recipe_arg) return core::fail(recipe_arg.error());
    auto choice_arg = arg<SaveChoice>(inv, "choice");
    if (!choice_arg) return core::fail(choice_arg.error());
    const index::Db& db = inv.state->db;
    auto photo = index::PhotoStore(db).get_photo(*id);
    if (!photo) return core::fail(photo.error());
    if (!*photo || (*photo)->missing || (*photo)->meta.kind == core::MediaKind::Video)
        return core::fail(core::VexloError::invalid("This photo is no longer in the library."));
    const std::string source = (*photo)->path;
    auto file = index::library_path(db, **photo);
    if (!file) return core::fail(file.error());
    const SaveChoice& choice = *choice_arg;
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
    if (choice.today) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        redate = image::edit_copy::Redate{*choice.today, now};
    }
    const image::edit::Recipe recipe = *recipe_arg;
    return saved::run(inv.app, *inv.state, *inv.autoscan, *plan,
                      [&](const std::string& target, std::uint8_t quality) {
                          return image::edit_copy::save_copy_to(*file, recipe, target, quality, redate);
                      });
}

Reply edit_ids(Invocation& inv) {
    auto ids = arg<std::vector<std::int64_t>>(inv, "ids");
    if (!ids) return Reply::failure(ids.error());
    auto stored = index::edits::edits_among(inv.state->db, *ids);
    if (!stored) return Reply::failure(stored.error());
    core::json::Writer w;
    w.begin_array();
    for (const auto& row : *stored) w.integer(row.first);
    w.end_array();
    return Reply::value(w.take());
}

Reply video_frame(Invocation& inv) {
    FrameRequest request{inv.call.raw, inv.body(), [&inv](std::string_view name) { return inv.header(name); }};
    auto saved = save_video_frame(inv.app, *inv.state, request);
    if (!saved) return Reply::failure(saved.error());
    core::json::Writer w;
    write_json(w, *saved);
    return Reply::value(w.take());
}

}  // namespace

void register_creation_commands(CommandTable& t) {
    using commands::creations::In;
    t.on([](const In<"save_folder_known">& in) { return saved::save_folder_known(in.state().db, in.get<"dir">()); });
    t.on([](const In<"collage_templates">&) { return image::collage::templates(); });
    t.on([](const In<"get_collage">& in) { return index::SettingStore(in.state().db).get_setting("collage"); });
    t.on([](const In<"set_collage">& in) { return collage::set_document(in.state().db, in.get<"doc">()); });
    t.on(save_collage);
    t.handle("edit_get", edit_get);
    t.handle("edit_set", edit_set);
    t.handle("edit_ids", edit_ids);
    t.handle("edit_save_copy", [](Invocation& inv) {
        auto saved = edit_save_copy(inv);
        return saved ? Reply::value(core::json::write(*saved)) : Reply::failure(saved.error());
    });
    t.handle("save_video_frame", video_frame);
}

}  // namespace vexlo::app
