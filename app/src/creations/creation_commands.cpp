#include "vexlo/app/creation_commands.hpp"

#include "vexlo/app/app_state.hpp"
#include "vexlo/app/collage.hpp"
#include "vexlo/app/command_table.hpp"
#include "vexlo/app/commands/creations.hpp"
#include "vexlo/app/saved.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::app {

namespace {

using commands::creations::In;

core::Result<std::string> save_collage(const In<"save_collage">& in) {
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

}  // namespace

void register_creation_commands(CommandTable& t) {
    t.on([](const In<"save_folder_known">& in) { return saved::save_folder_known(in.state().db, in.get<"dir">()); });
    t.on([](const In<"collage_templates">&) { return image::collage::templates(); });
    t.on([](const In<"get_collage">& in) { return in.state().db.get_setting("collage"); });
    t.on([](const In<"set_collage">& in) { return collage::set_document(in.state().db, in.get<"doc">()); });
    t.on(save_collage);
}

}  // namespace vexlo::app
