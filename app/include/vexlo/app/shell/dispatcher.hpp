// Dispatcher: routes every IPC call by its exact name to its row of the command
// table, takes the row's parameters in order (managed objects, handles, JSON
// arguments), runs the handler on the calling thread (sync rows) or as a task
// on the async run time (async rows), and answers exactly once.
//
// The dispatcher holds no state of its own. dispatch() is called by the hosts
// on their main thread; it may be called from any thread, but sync rows then
// run on that thread. Replies of async rows arrive from pool threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/app/shell/command_defs.hpp"
#include "vexlo/app/shell/payload.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::app {

class App;
struct AppState;
namespace find {
struct FindState;
struct FindJob;
}  // namespace find
struct AutoScan;
class CommandTable;

// One IPC call as a host hands it over.
struct Call {
    std::string name;
    std::string payload;                                       // the JSON argument object as text; empty means {}
    bool raw = false;                                          // payload holds raw bytes (a picture) instead of JSON
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string window = "main";                               // label of the calling window
};

// One JSON value: the handler's value, or for a failure a JSON string.
struct Reply {
    bool ok = true;
    std::string json = "null";

    static Reply value(std::string json_text) { return {true, std::move(json_text)}; }
    static Reply null() { return {true, "null"}; }
    static Reply failure(const core::VexloError& error);  // its user message
    static Reply failure_text(std::string_view text);     // the text itself
};

using ReplyFn = std::function<void(Reply)>;

// What the dispatcher hands a row's handler: the parameters of its row,
// already taken. Handlers read them through CommandIn (commands/handler.hpp).
struct Invocation {
    App& app;
    const CommandDef& def;
    const Call& call;
    Payload args;                           // the JSON arguments, checked against def before the handler runs
    std::shared_ptr<AppState> state;        // set when the row takes S
    std::shared_ptr<find::FindState> find;  // F
    std::shared_ptr<find::FindJob> job;     // J
    std::shared_ptr<AutoScan> autoscan;     // U

    const std::string& window() const { return call.window; }
    // The raw request (R): body bytes and one header.
    std::string_view body() const { return call.payload; }
    std::optional<std::string> header(std::string_view lower_name) const;
};

using Handler = std::function<Reply(Invocation&)>;

class Dispatcher {
public:
    Dispatcher(App& app, std::shared_ptr<const CommandTable> table);

    // true when the name is a command: reply is then called exactly once
    // (before return for sync rows). false: nothing was done or sent.
    bool dispatch(Call call, ReplyFn reply) const;

    // Index of the row with exactly this name (whole bytes, case-sensitive);
    // none for any other text.
    std::optional<std::size_t> find(std::string_view name) const;

    const CommandTable& table() const { return *table_; }

private:
    App& app_;
    std::shared_ptr<const CommandTable> table_;
};

// Turns a JSON string of text into its literal ("\"...\"").
std::string json_string(std::string_view text);

}  // namespace vexlo::app
