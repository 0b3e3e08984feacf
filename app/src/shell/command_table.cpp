/*
 * Joins the command rows to the functions that carry them out. A table starts with all rows from
 * command_defs and no handlers; the register functions then bind handlers by name, and
 * standard_commands checks that no row was left out before it hands the table on. A wiring mistake
 * therefore ends the process while the table is built, not when a user first calls the command.
 */
#include "vexlo/app/shell/command_table.hpp"

#include <cstdio>
#include <cstdlib>

#include "vexlo/app/analysis/analysis_commands.hpp"
#include "vexlo/app/shell/app_commands.hpp"
#include "vexlo/app/cloud/cloud_commands.hpp"
#include "vexlo/app/creations/creation_commands.hpp"
#include "vexlo/app/duplicates/duplicate_commands.hpp"
#include "vexlo/app/search/ask.hpp"
#include "vexlo/app/scan/import_commands.hpp"
#include "vexlo/app/library/library_commands.hpp"
#include "vexlo/app/mail/email_commands.hpp"
#include "vexlo/app/handoff/clipboard.hpp"
#include "vexlo/app/export/export_commands.hpp"
#include "vexlo/app/handoff/handoff_commands.hpp"
#include "vexlo/app/search/find_commands.hpp"
#include "vexlo/app/scan/folder_suggest.hpp"
#include "vexlo/app/mail/mail_commands.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/app/people/people_commands.hpp"
#include "vexlo/app/scan/photoslib.hpp"
#include "vexlo/app/search/place_commands.hpp"
#include "vexlo/app/search/search_commands.hpp"
#include "vexlo/app/slideshows/slideshow_commands.hpp"
#include "vexlo/app/sync/sync_commands.hpp"
#include "vexlo/app/search/trip_commands.hpp"

namespace vexlo::app {

// One row number serves defs_, handlers_ and the values in index_. handlers_ takes its size from
// defs_, so defs_ must be declared before it in the class.
CommandTable::CommandTable() : defs_(command_defs()), handlers_(defs_.size()) {
    for (std::size_t i = 0; i < defs_.size(); ++i) index_.emplace(std::string_view(defs_[i].name), i);
}

std::optional<std::size_t> CommandTable::find(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// Binding a name a second time silently replaces the earlier handler, while an unknown name
// aborts.
void CommandTable::handle(std::string_view name, Handler handler) {
    auto row = find(name);
    if (!row) {
        // A string_view need not end in a zero byte, so its length is passed along.
        std::fprintf(stderr, "[shell] no command named %.*s in the table\n", int(name.size()), name.data());
        std::abort();
    }
    handlers_[*row] = std::move(handler);
}

// The returned views point at the names in the rows and are valid as long as those are.
std::vector<std::string_view> CommandTable::missing_handlers() const {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (!handlers_[i]) missing.push_back(defs_[i].name);
    return missing;
}

void require_every_handler(const CommandTable& table) {
    const auto missing = table.missing_handlers();
    if (missing.empty()) return;
    // All the missing names are printed before the abort, so one run shows the whole list.
    for (std::string_view name : missing)
        std::fprintf(stderr, "[shell] the command %.*s has no handler\n", int(name.size()), name.data());
    std::abort();
}

std::shared_ptr<const CommandTable> standard_commands() {
    auto table = std::make_shared<CommandTable>();
    register_app_commands(*table);
    register_library_commands(*table);
    register_import_commands(*table);
    photoslib::register_photos_commands(*table);
    register_search_commands(*table);
    register_people_commands(*table);
    register_place_commands(*table);
    register_trip_commands(*table);
    register_find_commands(*table);
    register_mail_commands(*table);
    register_email_commands(*table);
    register_export_commands(*table);
    register_handoff_commands(*table);
    clipboard::register_clipboard_commands(*table);
    register_cloud_commands(*table);
    ask::register_ask_commands(*table);
    register_analysis_commands(*table);
    register_duplicate_commands(*table);
    register_slideshow_commands(*table);
    register_creation_commands(*table);
    mosaic::register_mosaic_commands(*table);
    register_sync_commands(*table);
    register_suggest_commands(*table);
    // Has to follow the last register call, because a row not bound by then aborts the process.
    require_every_handler(*table);
    // Handed out as const: holders can look up handlers but not bind new ones, which lets the
    // dispatcher's tasks read the table without a lock.
    return table;
}

}  // namespace vexlo::app
