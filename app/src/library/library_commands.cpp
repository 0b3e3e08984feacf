#include "vexlo/app/library/library_commands.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/index/sync/privacy.hpp"

#include <cstdio>

#include "library_common.hpp"

namespace vexlo::app {

namespace library {

std::string counted(std::size_t n, std::string_view noun) {
    if (n == 1) return "1 " + std::string(noun);
    return std::to_string(n) + " " + std::string(noun) + "s";
}

void log_failed_task(std::string_view command, const char* what) {
    if (what)
        std::fprintf(stderr, "[shell] command %.*s failed: %s\n", int(command.size()), command.data(), what);
    else
        std::fprintf(stderr, "[shell] command %.*s failed\n", int(command.size()), command.data());
}

}  // namespace library

void write_json(core::json::Writer& w, const PhotoTag& t) {
    w.begin_object();
    w.field("tag", t.tag);
    w.key("score");
    w.number_f32(t.score);
    w.end_object();
}

void register_library_commands(CommandTable& t) {
    library::register_browse_commands(t);
    library::register_date_commands(t);
    library::register_switch_commands(t);
    library::register_privacy_commands(t);
    library::register_pick_commands(t);
    library::register_tag_commands(t);
    library::register_undo_commands(t);
    library::register_facet_commands(t);
}

}  // namespace vexlo::app

namespace vexlo::index {

void write_json(core::json::Writer& w, const LocationCounts& c) {
    w.begin_object();
    w.field("without", c.without);
    w.field("undated", c.undated);
    w.field("total", c.total);
    w.end_object();
}

void write_json(core::json::Writer& w, const ShareCounts& c) {
    w.begin_object();
    w.field("unsynced", c.unsynced);
    w.field("private", c.private_);
    w.end_object();
}

}  // namespace vexlo::index
