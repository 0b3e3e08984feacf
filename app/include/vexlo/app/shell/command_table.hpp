// CommandTable: the rows of command_defs() with a handler attached to each.
// Each feature attaches its handlers with on() while the table is assembled
// (standard_commands()), before the dispatcher is made; a row left without a
// handler stops the program there. After that the table is only read.
//
// Adding a command: declare its row in its subsystem's commands/*.hpp (name,
// kind, reply type, parameters), then attach its handler in that feature's
// register function:
//     t.on([](const In<"pick_photo">& in) {
//         return pick_photo(db_of(in), in.get<"id">(), in.get<"picked">());
//     });
// The handler's parameter names the row; a name, key or managed object that
// the row does not declare does not build, and a reply of another type does
// not build. Regenerate the page's contract afterwards (ui/README.md).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexlo/app/commands/handler.hpp"
#include "vexlo/app/shell/dispatcher.hpp"

namespace vexlo::app {

class CommandTable {
public:
    CommandTable();

    // Attaches a typed handler: a callable taking `const In<"name">&` of its
    // subsystem and returning the row's reply type or a Result of it.
    template <class F>
    void on(F typed);

    // Attaches a handler that reads the Invocation itself (the dispatcher's
    // tests). A name that is not a row is a programming error: it is logged
    // and the program stops.
    void handle(std::string_view name, Handler handler);

    std::span<const CommandDef> defs() const { return defs_; }
    const Handler& handler(std::size_t row) const { return handlers_[row]; }
    std::optional<std::size_t> find(std::string_view name) const;
    // The rows no handler was attached to, in table order.
    std::vector<std::string_view> missing_handlers() const;

private:
    std::span<const CommandDef> defs_;
    std::vector<Handler> handlers_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

template <class F>
void CommandTable::on(F typed) {
    using In = commands::HandlerInOf<F>;
    using C = typename In::command;
    handle(C::name.view(), [typed = std::move(typed)](Invocation& inv) -> Reply {
        const In in(inv);
        return commands::to_reply<C>(typed(in));
    });
}

// A row without a handler is a programming error: each is logged and the
// program stops, so that it never starts with a command it cannot answer.
void require_every_handler(const CommandTable& table);

// The table with the handlers of every feature, checked as above.
std::shared_ptr<const CommandTable> standard_commands();

}  // namespace vexlo::app
