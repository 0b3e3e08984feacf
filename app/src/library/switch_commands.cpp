// The back-end filter switches behind a view's `search`, the show-hidden
// flag, and the report of which switches are set.
#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app::library {

void register_switch_commands(CommandTable& t) {
    t.handle("set_show_hidden", [](Invocation& inv) {
        db_of(inv).set_show_hidden(inv.args.boolean("on"));
        return Reply::null();
    });
}

}  // namespace vexlo::app::library
