/*
 * Registers the library's command groups in one table and defines the two text helpers shared by
 * their handlers.
 */
#include "vexlo/app/library/library_commands.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/index/sync/privacy.hpp"

#include <cstdio>

#include "library_common.hpp"

namespace vexlo::app {

namespace library {

// Only adds an "s", so the noun must form its plural that way: 0 gives "0 picks", 1 gives "1
// pick".
std::string counted(std::size_t n, std::string_view noun) {
    if (n == 1) return "1 " + std::string(noun);
    return std::to_string(n) + " " + std::string(noun) + "s";
}

// A null what means the thrown value carried no text. The name is printed with its length because
// a string_view need not end in a null.
void log_failed_task(std::string_view command, const char* what) {
    if (what)
        std::fprintf(stderr, "[shell] command %.*s failed: %s\n", int(command.size()), command.data(), what);
    else
        std::fprintf(stderr, "[shell] command %.*s failed\n", int(command.size()), command.data());
}

}  // namespace library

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
