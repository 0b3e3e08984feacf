// vexlo-testhost: the back end's set-up and dispatcher behind HTTP on
// 127.0.0.1, for end-to-end tests and interface development. Never installed.
//
// Prints one line, "vexlo-testhost listening on http://127.0.0.1:PORT
// token=TOKEN", then serves the page and its assets, POST /ipc/NAME, GET
// /vexlo/ROUTE (the scheme), GET /events (server-sent events), POST /emit/NAME
// and POST /shell/choose_folder, /shell/choose_file, /shell/pictures_folder and /shell/documents_folder. Every request must carry the token and the
// Host 127.0.0.1:PORT, and none may say it comes from another origin; commands
// take the token from the X-Vexlo-Token header only, everything else also from
// the cookie that GET /?token=TOKEN sets. Nothing carries a wildcard CORS header.
// The door is the desktop host's (http::Door): a connection shows a complete
// request head within 2 s or is closed, at most 256 are served at once, and a
// body is cut at its limit as it arrives, chunked or not.
//
// The process's first thread plays the desktop host's main thread: it runs the
// set-up, every synchronous command and the scheme dispatch, in order.
//
// Flags: --port N (a fixed port), --endpoint NAME=URL (an outside service at
// a fake), --folder-choice PATH and --file-choice PATH (what the dialogs
// answer), --model-manifest FILE (fixture models' sizes and digests),
// --onedrive-client-id ID, --saver (run as the screen saver), and
// --abort-on-file NAME (a fault: the process aborts when a decoder is about
// to read a file of that name, to test the next start's recovery).
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_loop.hpp"
#include "routes.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/loopback_door.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/app/shell/startup.hpp"

namespace {

using namespace vexlo::app;
using namespace vexlo::testhost;

int usage() {
    std::fprintf(stderr,
                 "usage: vexlo-testhost [--port N] [--endpoint NAME=URL]... [--folder-choice PATH]"
                 " [--file-choice PATH]"
                 " [--model-manifest FILE] [--onedrive-client-id ID] [--saver] [--abort-on-file NAME]\n");
    return 2;
}

struct Flags {
    AppOptions options;
    int port = 0;
    // What the folder dialog answers; without it the choice is "cancelled".
    std::string folder_choice;
    // What the file dialog answers, likewise.
    std::string file_choice;
};

// The flags, or none when one does not read (the usage is then printed).
std::optional<Flags> read_flags(const std::vector<std::string>& args) {
    Flags f;
    f.options.args = {args.front()};
    // The test host never reaches the user's keyring nor starts other programs.
    f.options.contained = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--endpoint" && has_value) {
            const std::string& def = args[++i];
            auto eq = def.find('=');
            if (eq == std::string::npos || eq == 0) return std::nullopt;
            f.options.endpoints[def.substr(0, eq)] = def.substr(eq + 1);
        } else if (args[i] == "--port" && has_value) {
            f.port = std::atoi(args[++i].c_str());
            if (f.port < 0 || f.port > 65535) return std::nullopt;
        } else if (args[i] == "--folder-choice" && has_value) {
            f.folder_choice = args[++i];
        } else if (args[i] == "--file-choice" && has_value) {
            f.file_choice = args[++i];
        } else if (args[i] == "--onedrive-client-id" && has_value) {
            f.options.cloud_client_id = args[++i];
        } else if (args[i] == "--model-manifest" && has_value) {
            f.options.model_manifest = args[++i];
        } else if (args[i] == "--abort-on-file" && has_value) {
            // The process aborts when a decoder is about to read a file of
            // this name, as a decoder that crashes on it would.
            f.options.abort_on_file = args[++i];
        } else if (args[i] == "--saver") {
            // Runs as the screen saver does, so its page can be driven.
            f.options.args.push_back("/s");
        } else {
            return std::nullopt;
        }
    }
    return f;
}

// Signals are taken by one thread of their own; every other thread is
// started after this and inherits the mask.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

// A connection must show a complete request head within 2 s of its accept;
// between two requests a client may rest 5 s, and inside a body or an answer
// stay silent 5 s, before it is dropped.
http::Settings door_settings() {
    http::Settings settings;
    settings.tag = "testhost";
    settings.thread_name = "vexlo-http-conn";
    settings.max_sessions = 256;
    settings.head_time = std::chrono::seconds(2);
    settings.idle = std::chrono::seconds(5);
    settings.silence = std::chrono::seconds(5);
    return settings;
}

// Ends the loop on a stop signal. Polls, so the exit can end it without a
// signal of its own.
std::jthread signal_thread(MainLoop& loop, const sigset_t& stop_signals) {
    return std::jthread([&loop, stop_signals](std::stop_token stop) {
        name_this_thread("vexlo-signals");
        const timespec poll{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) {
                loop.request_exit(0);
                return;
            }
        }
    });
}

// Serves on the bound door until the loop ends: the loop's exit status, or
// none when serving could not start (the reason is printed).
std::optional<int> serve(MainLoop& loop, App& app, Dispatcher& dispatcher, http::Door& door, const Flags& flags,
                         const sigset_t& stop_signals) {
    auto made_token = random_token();
    if (!made_token) {
        std::fprintf(stderr, "vexlo-testhost: %s\n", made_token.error().log_form().c_str());
        return std::nullopt;
    }
    const std::string token = *made_token;
    const std::string host = "127.0.0.1:" + std::to_string(door.port());
    const std::string origin = "http://" + host;

    EventStreams streams;
    Routes routes(loop, app, dispatcher, streams, Door{host, origin, token}, flags.folder_choice, flags.file_choice);
    if (auto started = door.start([&](const http::Head& req) { return routes.admit(req); },
                                  [&](http::Connection& c, const http::Head& req) { return routes.serve(c, req); });
        !started) {
        std::fprintf(stderr, "vexlo-testhost: %s\n", started.error().log_form().c_str());
        return std::nullopt;
    }
    std::jthread signals = signal_thread(loop, stop_signals);

    std::printf("vexlo-testhost listening on %s token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);

    int status = loop.run();
    // Every server thread gets its answer or an error, the streams end, and
    // then the server and the signal thread are joined before the app goes.
    loop.close();
    streams.close_all();
    door.stop();
    signals.request_stop();
    signals.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto flags = read_flags(std::vector<std::string>(argv, argv + argc));
    if (!flags) return usage();
    const sigset_t stop_signals = block_stop_signals();

    MainLoop loop;
    App app(loop, flags->options);
    Dispatcher dispatcher(app, standard_commands());
    if (auto setup = run_setup(app); !setup) {
        std::fprintf(stderr, "%s\n", setup_failure_text(setup.error()).c_str());
        return kFailedStartStatus;
    }
    auto door = http::Door::bind(std::uint16_t(flags->port), door_settings());
    if (!door) {
        std::fprintf(stderr, "vexlo-testhost: cannot listen on 127.0.0.1:%d\n", flags->port);
        return 1;
    }
    const auto status = serve(loop, app, dispatcher, **door, *flags, stop_signals);
    if (!status) return 1;
    app.on_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    return *status;
}
