// App: the application handle that handlers, the set-up hook and the hosts
// share. It owns the managed-state registry, the event bus, the async run time,
// the scheme router, the shell's background threads and the threads of long
// jobs, and reaches the host's own facilities (main thread, windows, exit)
// through the Shell interface that each host implements. Every thread it owns
// is stopped and joined before what that thread uses goes.
//
// Thread-safe: every member may be used from any thread; Shell calls that
// touch windows are carried out on the host's main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/app/shell/background.hpp"
#include "vexlo/app/shell/event_bus.hpp"
#include "vexlo/app/shell/events.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/runtime.hpp"
#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/app/shell/shell_config.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::app::photoslib {
class PhotosBridge;
}

namespace vexlo::app {

class WindowOps;
namespace clipboard {
class Pasteboard;
}

// What a host offers to the back end.
class Shell {
public:
    virtual ~Shell() = default;
    // Runs the task later on the host's main thread.
    virtual void post_main(std::function<void()> task) = 0;
    // Ends the event loop; the process then exits with the status.
    virtual void request_exit(int status) = 0;
    // Main thread only: shows and focuses the window with that label when it
    // exists, otherwise makes it.
    virtual core::Status show_window(const WindowConfig& window) = 0;
    // The operations on the host's windows and monitors; none when it has no windows.
    virtual WindowOps* window_ops() { return nullptr; }
    // The desktop's clipboard; none when the host has none (what is copied is then kept in memory).
    virtual std::shared_ptr<clipboard::Pasteboard> pasteboard() { return nullptr; }
};

struct AppOptions {
    std::vector<std::string> args;                 // program arguments, the program path first
    std::map<std::string, std::string> endpoints;  // outside services pointed at fakes (test host)
    // Sizes and digests of fixture models in place of the real ones (test host).
    std::optional<std::filesystem::path> model_manifest;
    // The Photos library in place of this platform's own (tests).
    std::shared_ptr<photoslib::PhotosBridge> photos;
    // Secrets kept in memory in place of the system keyring, and hand-offs to
    // other programs (mail drafts, links, files and folders to open or show)
    // recorded, not made (test host, tests).
    bool contained = false;
    // The cloud drive's registration in place of the build's own (test host, tests).
    std::optional<std::string> cloud_client_id;
    // A fault to test recovery with: the process aborts when a decoder is
    // about to read a file of this name (test host).
    std::optional<std::string> abort_on_file;
};

class App {
public:
    App(Shell& shell, AppOptions options, std::size_t workers = 0);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Shell& shell() { return shell_; }
    EventBus& events() { return events_; }
    ManagedState& managed() { return managed_; }
    const ManagedState& managed() const { return managed_; }
    Runtime& runtime() { return runtime_; }
    SchemeRouter& scheme() { return scheme_; }
    Background& background() { return background_; }
    // Long jobs on threads of their own (library scans and their waits).
    core::ThreadGroup& jobs() { return jobs_; }
    const std::vector<std::string>& args() const { return options_.args; }
    const std::map<std::string, std::string>& endpoints() const { return options_.endpoints; }
    const std::optional<std::filesystem::path>& model_manifest() const { return options_.model_manifest; }
    const std::optional<std::string>& abort_on_file() const { return options_.abort_on_file; }
    const std::shared_ptr<photoslib::PhotosBridge>& photos() const { return options_.photos; }
    bool contained() const { return options_.contained; }
    const std::optional<std::string>& cloud_client_id() const { return options_.cloud_client_id; }

    // A back-end event; the name is checked against events.hpp. Relays of the
    // page's own events go to events() directly.
    void emit(EventName event, std::string payload_json) { events_.emit(event.view(), std::move(payload_json)); }

    // The run-event callback's exit step: ends the automatic rescans, cancels
    // and joins the scan jobs, joins the scheme requests' threads, then stops
    // the analysis pipeline when the application state exists.
    void on_exit();

private:
    void stop_background();

    Shell& shell_;
    AppOptions options_;
    // Before the managed state: its services emit until they are dropped.
    EventBus events_;
    ManagedState managed_;
    SchemeRouter scheme_;
    Runtime runtime_;  // stops (joining its tasks) before the members above go
    core::ThreadGroup jobs_{"scan"};
    Background background_;  // declared last: the shell's threads end first
};

}  // namespace vexlo::app
