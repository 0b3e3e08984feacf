/*
 * Takes a call from its name to a handler and answers it. dispatch finds the row, refuses an
 * oversized body, runs Sync rows on the calling thread and sends the others to the runtime. On
 * both paths take_params fills an Invocation and stops at the first problem, and run_handler turns
 * exceptions into failure replies. Asynchronous work shares ownership of the call, the table and
 * the reply, since dispatch has returned by the time it runs.
 */
#include "vexlo/app/shell/dispatcher.hpp"

#include <cstdio>
#include <exception>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

std::string json_string(std::string_view text) { return core::json::write(text); }

// The message is written as a JSON string, so a failure body is JSON like a parsed reply.
Reply Reply::failure(const core::VexloError& error) { return {false, json_string(error.user_message())}; }
Reply Reply::failure_text(std::string_view text) { return {false, json_string(text)}; }

// The comparison is exact, so a header is found only if its stored key is in lower case too. With
// repeated headers the first one wins.
std::optional<std::string> Invocation::header(std::string_view lower_name) const {
    for (const auto& [k, v] : call.headers)
        if (k == lower_name) return v;
    return std::nullopt;
}

namespace {

std::string arg_error(const CommandDef& def, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + def.name + "`: " + reason;
}

std::string state_error(const CommandDef& def, const std::string& param) {
    return "state not managed for parameter `" + param + "` of command `" + def.name + "`: Vexlo is still starting";
}

// Takes the row's parameters in order; the first failure's text, or none.
std::optional<std::string> take_params(Invocation& inv) {
    using Source = ParamDef::Source;
    const CommandDef& def = inv.def;
    bool parsed = false;
    for (const ParamDef& p : def.params) {
        switch (p.source) {
            case Source::State:
                // Stores the pointer and tests it in one step; null means the state is not managed
                // yet, and the caller is told so.
                if (!(inv.state = inv.app.managed().get<AppState>())) return state_error(def, p.key);
                break;
            case Source::Find:
                if (!(inv.find = inv.app.managed().get<find::FindState>())) return state_error(def, p.key);
                break;
            case Source::Job:
                if (!(inv.job = inv.app.managed().get<find::FindJob>())) return state_error(def, p.key);
                break;
            case Source::Auto:
                if (!(inv.autoscan = inv.app.managed().get<AutoScan>())) return state_error(def, p.key);
                break;
            case Source::App:
            case Source::Window:
            case Source::Raw: break;
            case Source::Json: {
                if (inv.call.raw) return arg_error(def, p.key, "the call carried raw bytes, not JSON arguments");
                // The payload is parsed at the first JSON parameter and reused for the rest of the
                // row.
                if (!parsed) {
                    // An empty payload leaves args as the default Payload, and each parameter is
                    // still checked against that.
                    if (!inv.call.payload.empty()) inv.args = Payload::parse(inv.call.payload);
                    parsed = true;
                }
                if (auto problem = inv.args.check(p)) return arg_error(def, p.key, problem->reason);
                break;
            }
        }
    }
    return std::nullopt;
}

// Whatever the handler throws becomes a failure reply, so the caller gets an answer and the
// exception does not reach the thread that runs it.
Reply run_handler(const Handler& handler, Invocation& inv) {
    try {
        return handler(inv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] command %s failed: %s\n", inv.def.name.c_str(), e.what());
        return Reply::failure_text("The command " + inv.def.name + " failed: " + e.what());
    } catch (...) {
        std::fprintf(stderr, "[shell] command %s failed\n", inv.def.name.c_str());
        return Reply::failure_text("The command " + inv.def.name + " failed.");
    }
}

// The reply of an async row: a task dropped before it answered (a run time
// shutting down) still answers, with a failure.
class HeldReply {
public:
    HeldReply(ReplyFn reply, std::string name) : reply_(std::move(reply)), name_(std::move(name)) {}
    // The tasks share this object, so this runs when the last of them lets go of it; after a
    // normal answer reply_ is empty and nothing more is sent.
    ~HeldReply() {
        if (reply_) reply_(Reply::failure_text("The command " + name_ + " could not be run."));
    }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;
    void operator()(Reply r) {
        if (!reply_) return;
        // The first answer wins. reply_ is emptied before the call, and set to null explicitly
        // because a moved-from function need not be empty.
        auto once = std::move(reply_);
        reply_ = nullptr;
        once(std::move(r));
    }

private:
    ReplyFn reply_;
    std::string name_;
};

// Takes the parameters and runs the handler; one reply either way.
Reply invoke(App& app, const CommandTable& table, std::size_t row, const Call& call) {
    Invocation inv{app, table.defs()[row], call, Payload(), nullptr, nullptr, nullptr, nullptr};
    if (auto error = take_params(inv)) return Reply::failure_text(*error);
    return run_handler(table.handler(row), inv);
}

}  // namespace

Dispatcher::Dispatcher(App& app, std::shared_ptr<const CommandTable> table) : app_(app), table_(std::move(table)) {}

std::optional<std::size_t> Dispatcher::find(std::string_view name) const { return table_->find(name); }

// False means the name is unknown and reply was not called. True means the reply has been sent
// already or will come through the HeldReply.
bool Dispatcher::dispatch(Call call, ReplyFn reply) const {
    auto row = find(call.name);
    if (!row) return false;
    const CommandDef& def = table_->defs()[*row];
    // Refused unread: parsing a huge body would take the memory and time the limit protects.
    if (auto refused = oversized_body(call.payload.size(), call.raw)) {
        reply(Reply::failure_text(*refused));
        return true;
    }
    if (def.kind == CommandKind::Sync) {
        reply(invoke(app_, *table_, *row, call));
        return true;
    }
    // Async rows: nothing is decoded on the calling thread.
    auto shared = std::make_shared<Call>(std::move(call));
    // The task gets its own share of the table and so does not need this Dispatcher. The App is
    // held by bare pointer and must outlive the task.
    auto table = table_;
    App* app = &app_;
    std::size_t index = *row;
    auto held = std::make_shared<HeldReply>(std::move(reply), def.name);
    app_.runtime().spawn([app, table, index, shared, held]() mutable {
        const CommandDef& s = table->defs()[index];
        Invocation inv{*app, s, *shared, Payload(), nullptr, nullptr, nullptr, nullptr};
        if (auto error = take_params(inv)) {
            (*held)(Reply::failure_text(*error));
            return;
        }
        // AsyncWorker rows finish on this task. The remaining kind has its parameters checked here
        // and moves to a blocking thread for the handler alone, so a bad argument never takes up
        // such a thread.
        if (s.kind == CommandKind::AsyncWorker) {
            (*held)(run_handler(table->handler(index), inv));
            return;
        }
        // The blocking task can outlast this one, so the Invocation moves from the stack to shared
        // memory. The task captures shared as well, to keep alive the Call that the Invocation was
        // built from.
        auto taken = std::make_shared<Invocation>(std::move(inv));
        app->runtime().spawn_blocking(
            [table, index, shared, taken, held] { (*held)(run_handler(table->handler(index), *taken)); });
    });
    return true;
}

}  // namespace vexlo::app
