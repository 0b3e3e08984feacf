// Uses of the command and event declarations that must not build: each CASE
// slips the way a keyboard does. CASE 0 is the right form and must build.
// Compiled by vexlo-core/tests/compile/compile_cases.sh, one CASE at a time.
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/library.hpp"
#include "vexlo/app/commands/shell.hpp"
#include "vexlo/app/shell/events.hpp"

namespace vexlo::app {

using commands::library::In;

void attach(CommandTable& t) {
#if CASE == 0
    t.on([](const In<"pick_photo">& in) -> core::Status {
        [[maybe_unused]] std::int64_t id = in.get<"id">();
        [[maybe_unused]] bool picked = in.get<"picked">();
        return {};
    });
    t.on([](const In<"set_tag_filter">& in) -> core::Status {
        [[maybe_unused]] const std::optional<std::string>& tag = in.get<"tag">();
        return {};
    });
    t.on([](const In<"pick_ids">&) { return std::vector<std::int64_t>{}; });
    [[maybe_unused]] constexpr EventName done = "scan-done";
#elif CASE == 1  // a key the row does not declare
    t.on([](const In<"pick_photo">& in) -> core::Status {
        [[maybe_unused]] auto id = in.get<"photoId">();
        return {};
    });
#elif CASE == 2  // a command its subsystem does not declare
    t.on([](const In<"pick_fotos">&) -> core::Status { return {}; });
#elif CASE == 3  // a reply of another type
    t.on([](const In<"pick_ids">&) { return std::string("1,2"); });
#elif CASE == 4  // a managed object the row does not take
    t.on([](const commands::shell::In<"get_effort">& in) -> std::uint8_t {
        [[maybe_unused]] auto& state = in.state();
        return 2;
    });
#elif CASE == 5  // an optional argument read as if it were required
    t.on([](const In<"set_tag_filter">& in) -> core::Status {
        [[maybe_unused]] const std::string& tag = in.get<"tag">();
        return {};
    });
#elif CASE == 6  // an event that is not declared
    [[maybe_unused]] constexpr EventName done = "scan-dun";
#endif
}

}  // namespace vexlo::app
