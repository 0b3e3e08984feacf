#include "desktop_host.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/shell/media_server.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/app/shell/shell_config.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/core/utf8.hpp"
#include "glib_holders.hpp"
#include "gtk_instance.hpp"
#include "gtk_menu_bar.hpp"
#include "menu_self_test.hpp"
#include "gtk_pasteboard.hpp"
#include "page_script.hpp"
#include "gtk_windows.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"

extern char** environ;

namespace vexlo::app {

namespace {

using host::ask_page;
using host::GErrorPtr;
using host::GFreePtr;
using host::GObjectPtr;
using host::script_answer;
using host::to_json_text;
using host::to_text;

constexpr const char* kMessageHandler = "vexlo";

bool is_own_page(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u == kPageOrigin || u.starts_with(std::string(kPageOrigin) + "/");
}

// One property of a page message, held for the scope; empty when the
// message has no such property (or it is undefined or null).
class Property {
public:
    Property(JSCValue* object, const char* name)
        : value_(jsc_value_is_object(object) ? jsc_value_object_get_property(object, name) : nullptr) {
        if (value_ && (jsc_value_is_undefined(value_.get()) || jsc_value_is_null(value_.get()))) value_.reset();
    }
    explicit operator bool() const { return value_ != nullptr; }
    JSCValue* get() const { return value_.get(); }

private:
    GObjectPtr<JSCValue> value_;
};

// A text property; empty when absent or not a string.
std::string string_property(JSCValue* object, const char* name) {
    Property p(object, name);
    return p && jsc_value_is_string(p.get()) ? to_text(p.get()) : std::string();
}

// The "headers" object of a raw call, names in lower case; values that are not text are left out.
std::vector<std::pair<std::string, std::string>> lower_case_headers(JSCValue* message) {
    std::vector<std::pair<std::string, std::string>> out;
    Property headers(message, "headers");
    if (!headers || !jsc_value_is_object(headers.get())) return out;
    const std::unique_ptr<gchar*, host::Freer<g_strfreev>> names(jsc_value_object_enumerate_properties(headers.get()));
    for (gchar** n = names.get(); n && *n; ++n) {
        Property value(headers.get(), *n);
        if (!value || !jsc_value_is_string(value.get())) continue;
        std::string lower = *n;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        out.emplace_back(std::move(lower), to_text(value.get()));
    }
    return out;
}

// Outside links go to the system's opener; only web and mail addresses, so
// the argument can never read as an option.
void open_outside(const std::string& uri) {
    if (!(uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:"))) return;
    std::vector<std::string> store = {"xdg-open", uri};
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "[shell] the link cannot be opened: xdg-open did not start\n");
        return;
    }
    // The window loop reaps the opener when it ends; nobody waits for it.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

// Whether the machine has a GPU the web views may draw with (a render node).
bool has_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// A test tool: VEXLO_SELFTEST=1 makes the host check its main window once the
// page has loaded and answered one IPC call, print the result and exit.
struct SelfTest {
    bool on = false;
    bool loaded = false;
    std::string page;
    std::string ipc;
    bool ipc_ok = false;
    std::string shot;  // where to save the window's picture, when asked
    std::string heading;
    std::string video_folder;  // a folder to scan and play the videos of, when asked
    bool viewer = false;       // open the grid's first item in the viewer and play it
    // A file holding the body of an async function to run in the main window
    // once the check passed, when asked; its answer is printed. While one
    // runs, every `vexlo` request is timed on standard error.
    std::string script;
    guint watchdog = 0;
    bool instance = false;    // hide the window and wait for a second start to bring it forward
    std::string menu_folder;  // drive the menu bar, with a library of this folder
    int menu_hold = 0;        // seconds the Edit menu stays open for a picture
};

// The widgets belong to GTK (the window holds its view); these are borrowed.
struct Window {
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::uint64_t events = 0;  // EventBus subscription
};

// A key press as GDK gives it, to know it again when the page hands it back.
struct KeyPress {
    guint32 time = 0;
    guint key = 0;
    guint16 code = 0;
    guint state = 0;
    bool operator==(const KeyPress&) const = default;
};

// What a window's signal callbacks get: their own copy, freed with the connection.
struct WindowRef {
    DesktopHost* host;
    std::uint64_t id;
};

}  // namespace

class DesktopHost : public Shell {
public:
    explicit DesktopHost(std::vector<std::string> args) : app_(*this, AppOptions{std::move(args), {}}) {
        self_test_.on = std::getenv("VEXLO_SELFTEST") != nullptr;
        if (const char* folder = std::getenv("VEXLO_SELFTEST_VIDEO"); self_test_.on && folder)
            self_test_.video_folder = folder;
        self_test_.viewer = self_test_.on && std::getenv("VEXLO_SELFTEST_VIEWER") != nullptr;
        if (const char* script = std::getenv("VEXLO_SELFTEST_SCRIPT"); self_test_.on && script)
            self_test_.script = script;
        self_test_.instance = self_test_.on && std::getenv("VEXLO_SELFTEST_INSTANCE") != nullptr;
        if (const char* folder = std::getenv("VEXLO_SELFTEST_MENU"); self_test_.on && folder)
            self_test_.menu_folder = folder;
        if (const char* hold = std::getenv("VEXLO_SELFTEST_MENU_HOLD"); hold) self_test_.menu_hold = std::atoi(hold);
    }

    // ---- Shell ----
    void post_main(std::function<void()> task) override { host::invoke_on_main(std::move(task)); }

    void request_exit(int status) override {
        post_main([this, status] {
            exit_status_ = status;
            gtk_main_quit();
        });
    }

    WindowOps* window_ops() override { return &gtk_windows_; }

    // A second start handed over: the main window comes to the front.
    void bring_forward() {
        for (auto& [id, w] : windows_) {
            if (w.label != "main") continue;
            gtk_widget_show(w.window);
            gtk_window_present(GTK_WINDOW(w.window));
            if (self_test_.instance) self_test_brought_forward();
        }
    }

    std::shared_ptr<clipboard::Pasteboard> pasteboard() override {
        return std::make_shared<host::GtkPasteboard>(
            [this](std::function<void()> task) { post_main(std::move(task)); });
    }

    core::Status show_window(const WindowConfig& config) override {
        for (auto& [id, w] : windows_) {
            if (w.label == config.label) {
                gtk_window_present(GTK_WINDOW(w.window));
                return {};
            }
        }
        return make_window(config);
    }

    // ---- start-up ----
    int run(AssetTable assets) {
        assets_ = assets;
        dispatcher_ = std::make_unique<Dispatcher>(app_, standard_commands());

        context_.reset(webkit_web_context_new());
        auto* security = webkit_web_context_get_security_manager(context_.get());
        static const std::string page_scheme(kPageScheme);
        for (const char* scheme : {page_scheme.c_str(), "vexlo"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        webkit_web_context_register_uri_scheme(context_.get(), page_scheme.c_str(), &DesktopHost::on_page_request, this,
                                               nullptr);
        webkit_web_context_register_uri_scheme(context_.get(), "vexlo", &DesktopHost::on_media_request, this, nullptr);

        // The web view's media player reads no custom scheme: videos come
        // from a loopback door of this run instead.
        auto door = MediaServer::start(std::string(kPageOrigin), [this](SchemeRequest request, Responder respond) {
            post_main([this, request = std::move(request), respond = std::move(respond)]() mutable {
                app_.scheme().handle(request, std::move(respond));
            });
        });
        if (door) {
            video_door_ = std::move(*door);
            page_door_ = VideoDoor{video_door_->origin(), video_door_->base()};
        } else {
            std::fprintf(stderr, "[shell] videos cannot play in this window: %s\n", door.error().log_form().c_str());
        }

        if (auto made = make_window(main_window()); !made) {
            std::fprintf(stderr, "Failed to setup app: %s\n", made.error().log_form().c_str());
            return kFailedStartStatus;
        }
        // The set-up hook runs once the loop is ready, after the main window exists.
        post_main([this] {
            if (auto setup = run_setup(app_); !setup) {
                std::fprintf(stderr, "%s\n", setup_failure_text(setup.error()).c_str());
                std::fflush(stderr);
                ::_exit(kFailedStartStatus);
            }
        });
        if (self_test_.on)
            self_test_.watchdog = g_timeout_add_seconds(
                90,
                [](gpointer) -> gboolean {
                    std::fprintf(stderr, "vexlo-selftest: the page did not load and call the back end in time\n");
                    std::fflush(stderr);
                    ::_exit(2);
                },
                nullptr);

        gtk_main();
        if (video_door_) video_door_->stop();
        app_.on_exit();
        return exit_status_;
    }

private:
    core::Status make_window(const WindowConfig& config) {
        GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), kMessageHandler,
                                                                                    nullptr))
            return core::fail(core::VexloError::io("the page's message handler cannot be registered"));
        // The viewer's videos play at once, sound and all, as a desktop
        // program's own do; the web view's default holds back those with sound.
        const GObjectPtr<WebKitWebsitePolicies> policies(
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        // The view takes its own references of the manager and the policies; the window takes the view.
        auto* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         manager.get(), "website-policies", policies.get(), nullptr));
        auto* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // Without a GPU the view's compositing runs on the processor too, and a
        // window-sized picture then takes 50 to 150 ms a frame instead of about
        // 16 when painted straight into the window.
        if (!has_render_node())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
        if (config.min_width > 0) {
            GdkGeometry hints{};
            hints.min_width = config.min_width;
            hints.min_height = config.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        std::uint64_t id = next_window_++;
        if (config.label == "main") {
            // The menu bar the page hands over goes above the view.
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(window), box);
            menu_ = std::make_unique<host::NativeMenuBar>(
                GTK_WINDOW(window), GTK_BOX(box),
                [this, id](const std::string& command) { run_menu_item(id, command); },
                [view](const std::string& role) {
                    webkit_web_view_execute_editing_command(
                        view, role == "cut" ? WEBKIT_EDITING_COMMAND_CUT : WEBKIT_EDITING_COMMAND_PASTE);
                });
            g_signal_connect(window, "key-press-event", G_CALLBACK(&DesktopHost::on_key_press), this);
        } else {
            gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        }

        Window w{id, config.label, window, view, 0};
        w.events = app_.events().subscribe([this, id](const std::string& name, const std::string& payload) {
            std::string script =
                "window.__vexloEvent && window.__vexloEvent(" + json_string(name) + ", " + payload + ")";
            post_main([this, id, script = std::move(script)] {
                auto it = windows_.find(id);
                if (it == windows_.end()) return;
                webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            });
        });
        windows_.emplace(id, w);

        const WindowRef ref{this, id};
        host::connect_with(manager.get(), "script-message-with-reply-received::vexlo",
                           G_CALLBACK(&DesktopHost::on_message), ref);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopHost::on_decide_policy), this);
        host::connect_with(view, "load-changed", G_CALLBACK(&DesktopHost::on_load_changed), ref);
        g_signal_connect(
            view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                std::fprintf(stderr, "[shell] the page %s failed to load: %s\n", uri ? uri : "",
                             error ? error->message : "");
                return FALSE;
            }),
            nullptr);
        host::connect_with(window, "destroy", G_CALLBACK(&DesktopHost::on_destroy), ref);

        webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/" + config.page).c_str());
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        return {};
    }

    // ---- the page's own files ----
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<DesktopHost*>(data);
        try {
            PageResponse page = serve_page_file(self->assets_, webkit_uri_scheme_request_get_path(request), kPageOrigin,
                                                self->page_door_ ? &*self->page_door_ : nullptr);
            if (page.status != 200) {
                const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
                webkit_uri_scheme_request_finish_error(request, error.get());
                return;
            }
            finish(request, 200, page.headers, std::move(page.body));
        } catch (...) {
            const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "failed"));
            webkit_uri_scheme_request_finish_error(request, error.get());
        }
    }

    static void finish(WebKitURISchemeRequest* request, int status,
                       const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
        const host::GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
        const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        const GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
        webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
        std::unique_ptr<SoupMessageHeaders, host::Freer<soup_message_headers_unref>> soup(
            soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
        for (const auto& [k, v] : headers) {
            if (k == "Content-Type")
                webkit_uri_scheme_response_set_content_type(response.get(), v.c_str());
            else
                soup_message_headers_append(soup.get(), k.c_str(), v.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), soup.release());  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // ---- the `vexlo` scheme ----
    static void on_media_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<DesktopHost*>(data);
        SchemeRequest req;
        const char* path = webkit_uri_scheme_request_get_path(request);
        req.path = path && *path ? path : "/";
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        if (auto q = uri.find('?'); q != std::string::npos) {
            auto end = uri.find('#', q);
            req.query = uri.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
        }
        if (auto* headers = webkit_uri_scheme_request_get_http_headers(request))
            soup_message_headers_foreach(
                headers,
                [](const char* name, const char* value, gpointer out) {
                    static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
                },
                &req);
        // Answered on the main thread, possibly later; the reference goes there too.
        const host::MainLoopRef<WebKitURISchemeRequest, g_object_unref> held(
            GObjectPtr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))));
        // Wall-clock milliseconds, comparable with the page's Date.now().
        const bool timed = !self->self_test_.script.empty();
        const auto now = [] { return double(g_get_real_time()) / 1000.0; };
        const double received = timed ? now() : 0;
        self->app_.scheme().handle(req, [self, held, timed, now, received, path = req.path](SchemeResponse r) {
            const double answered = timed ? now() : 0;
            self->post_main([held, r = std::move(r), timed, now, received, answered, path]() mutable {
                const std::size_t bytes = r.body.size();
                if (auto taken = held.take()) finish(taken.get(), r.status, r.headers, std::move(r.body));
                if (timed)
                    std::fprintf(stderr,
                                 "[perf] scheme %s status=%d bytes=%zu received=%.1f answered=%.1f finished=%.1f\n",
                                 path.c_str(), r.status, bytes, received, answered, now());
            });
        });
    }

    // ---- IPC ----
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        const auto* ref = static_cast<const WindowRef*>(data);
        try {
            ref->host->handle_message(ref->id, value, reply);
        } catch (const std::exception& e) {
            webkit_script_message_reply_return_error_message(reply, json_string(e.what()).c_str());
        } catch (...) {
            webkit_script_message_reply_return_error_message(reply, "\"the message failed\"");
        }
        return TRUE;
    }

    void handle_message(std::uint64_t window_id, JSCValue* value, WebKitScriptMessageReply* reply) {
        auto it = windows_.find(window_id);
        if (it == windows_.end() || !is_own_page(webkit_web_view_get_uri(it->second.view))) {
            webkit_script_message_reply_return_error_message(reply,
                                                             "\"messages are taken from Vexlo's own page only\"");
            return;
        }
        const std::string kind = string_property(value, "kind");
        // The references are taken now, while WebKit still holds the message:
        // a command may answer later from another thread. They are used and
        // let go on the main thread.
        const host::MainLoopRef<JSCContext, g_object_unref> js(
            GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))));
        const host::MainLoopRef<WebKitScriptMessageReply, webkit_script_message_reply_unref> held(
            host::MainLoopRef<WebKitScriptMessageReply, webkit_script_message_reply_unref>::Owned(
                webkit_script_message_reply_ref(reply)));
        auto answer = [this, js, held](Reply r) {
            post_main([js, held, r = std::move(r)] {
                const auto context = js.take();
                const auto to = held.take();
                if (!to) return;
                if (r.ok) {
                    const GObjectPtr<JSCValue> v(jsc_value_new_string(context.get(), r.json.c_str()));
                    webkit_script_message_reply_return_value(to.get(), v.get());
                } else {
                    webkit_script_message_reply_return_error_message(to.get(), r.json.c_str());
                }
            });
        };

        if (kind == "invoke") {
            Call call;
            call.name = string_property(value, "cmd");
            call.window = it->second.label;
            const std::string clipped_name = core::quoted_prefix(call.name);
            if (Property body(value, "body"); body && jsc_value_is_string(body.get())) {
                const std::string encoded = to_text(body.get());
                // Base64 holds three bytes in four characters: refused before decoding.
                if (auto refused = oversized_body(encoded.size() / 4 * 3, true)) {
                    answer(Reply::failure_text(*refused));
                    return;
                }
                gsize n = 0;
                const GFreePtr<guchar> raw(g_base64_decode(encoded.c_str(), &n));
                call.payload.assign(reinterpret_cast<const char*>(raw.get()), n);
                call.raw = true;
                call.headers = lower_case_headers(value);
            } else {
                // Only the arguments are turned into text, once; the dispatcher
                // checks their size before it parses them.
                Property args(value, "args");
                call.payload = args ? to_json_text(args.get()) : "";
                if (call.payload.empty() || call.payload == "null") call.payload = "{}";
            }
            if (!dispatcher_->dispatch(std::move(call), answer))
                answer(Reply::failure_text("command " + clipped_name + " not found"));
            return;
        }
        if (kind == "emit") {
            const std::string event = string_property(value, "event");
            Property payload(value, "payload");
            std::string text = payload ? to_json_text(payload.get()) : "";
            if (auto refused = oversized_body(text.size(), false)) {
                answer(Reply::failure_text(*refused));
                return;
            }
            app_.events().emit(event, text.empty() ? "null" : text);
            answer(Reply::null());
            return;
        }
        const std::string op = kind == "shell" ? string_property(value, "op") : std::string();
        if (op == "choose_folder") {
            answer(Reply::value(choose_folder(GTK_WINDOW(it->second.window), string_property(value, "title"),
                                              string_property(value, "start"))));
            return;
        }
        if (op == "choose_file") {
            answer(Reply::value(choose_file(GTK_WINDOW(it->second.window), string_property(value, "filter_name"),
                                            string_property(value, "extension"))));
            return;
        }
        if (op == "pictures_folder" || op == "documents_folder") {
            const auto folder = saved::user_folder(op, drives::process_env());
            answer(Reply::value(folder ? json_string(*folder) : "null"));
            return;
        }
        if (op == "menu_build" || op == "menu_update") {
            if (it->second.label != "main" || !menu_) {
                answer(Reply::failure_text("this window has no menu bar"));
                return;
            }
            const bool build = op == "menu_build";
            Property given(value, build ? "menus" : "items");
            const std::string text = given ? to_json_text(given.get()) : "";
            core::Status done;
            if (build) {
                auto menus = host::parse_menus(text);
                done = menus ? menu_->build(*menus) : core::fail(menus.error());
                // The window keeps its shortcuts: the page's key presses run them.
                if (!done) std::fprintf(stderr, "[shell] The menu bar could not be built\n");
            } else {
                auto changes = host::parse_changes(text);
                done = changes ? menu_->update(*changes) : core::fail(changes.error());
            }
            answer(done ? Reply::null() : Reply::failure_text(done.error().text()));
            return;
        }
        if (op == "close_window") {
            answer(Reply::null());
            GtkWidget* w = it->second.window;
            post_main([this, window_id, w] {
                if (windows_.count(window_id)) gtk_window_close(GTK_WINDOW(w));
            });
            return;
        }
        answer(Reply::failure_text("unknown message"));
    }

    // The page may name the dialog and the folder it opens at; a start that is
    // not an existing folder is left to GTK's own choice.
    static std::string choose_folder(GtkWindow* parent, const std::string& title, const std::string& start) {
        constexpr std::size_t kLongestTitle = 200;
        const bool own_title =
            !title.empty() && title.size() <= kLongestTitle && g_utf8_validate(title.c_str(), -1, nullptr);
        const std::unique_ptr<GtkWidget, host::Freer<gtk_widget_destroy>> dialog(gtk_file_chooser_dialog_new(
            own_title ? title.c_str() : "Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Choose", GTK_RESPONSE_ACCEPT, nullptr));
        std::error_code ec;
        if (!start.empty() && start.front() == '/' && std::filesystem::is_directory(start, ec))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog.get()), start.c_str());
        if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return "null";
        const GFreePtr<char> path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
        return path ? json_string(path.get()) : "null";
    }

    // One existing file; the filter shows only files of the one extension.
    static std::string choose_file(GtkWindow* parent, const std::string& filter_name, const std::string& extension) {
        const std::unique_ptr<GtkWidget, host::Freer<gtk_widget_destroy>> dialog(
            gtk_file_chooser_dialog_new("Choose a file", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr));
        bool plain = !extension.empty();
        for (char c : extension) plain = plain && std::isalnum(static_cast<unsigned char>(c));
        if (plain) {
            GtkFileFilter* filter = gtk_file_filter_new();  // owned by the chooser once added
            gtk_file_filter_set_name(filter, filter_name.empty() ? extension.c_str() : filter_name.c_str());
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            std::string upper = extension;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog.get()), filter);
        }
        if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return "null";
        const GFreePtr<char> path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
        return path ? json_string(path.get()) : "null";
    }

    // ---- the menu bar ----
    void run_menu_item(std::uint64_t window_id, const std::string& command) {
        auto it = windows_.find(window_id);
        if (it == windows_.end()) return;
        const std::string script = "window.__vexloMenu && window.__vexloMenu(" + json_string(command) + ")";
        webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }

    // The page sees a key press before the menu's accelerators do, as its
    // text fields and shortcuts ask; a press the page leaves alone comes back
    // from the web view and then goes to the accelerators.
    static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<DesktopHost*>(data);
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
        const KeyPress press{event->time, event->keyval, event->hardware_keycode, event->state};
        if (self->forwarded_ == press) {
            self->forwarded_.reset();
            return FALSE;
        }
        self->forwarded_ = press;
        return gtk_window_propagate_key_event(GTK_WINDOW(window), event);
    }

    // ---- navigation ----
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Any other address never loads in Vexlo's windows; a link the user
        // followed opens in the system's browser instead.
        if (uri && webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        const auto* ref = static_cast<const WindowRef*>(data);
        if (event != WEBKIT_LOAD_FINISHED) return;
        DesktopHost* self = ref->host;
        if (!self->self_test_.on) return;
        auto it = self->windows_.find(ref->id);
        if (it == self->windows_.end() || it->second.label != "main") return;
        const char* uri = webkit_web_view_get_uri(view);
        if (!is_own_page(uri) || self->self_test_.loaded) return;
        self->self_test_.loaded = true;
        self->self_test_.page = uri;
        // The page asks the back end one question through its own message
        // handler, as its scripts do, and the host checks the answer.
        ask_page(view,
                 "return await window.webkit.messageHandlers.vexlo.postMessage({kind: 'invoke', cmd: 'get_effort', "
                 "args: {}});",
                 [self, id = ref->id](std::string answer) {
                     self->self_test_.ipc = "get_effort=" + answer;
                     self->self_test_.ipc_ok = answer == "2";
                     auto main = self->windows_.find(id);
                     if (main == self->windows_.end()) {
                         self->self_test_check();
                         return;
                     }
                     // Then the screens as the window's own commands see them.
                     ask_page(main->second.view,
                              "return await window.webkit.messageHandlers.vexlo.postMessage({kind: 'invoke', cmd: "
                              "'list_screens', args: {}});",
                              [self](std::string screens) {
                                  std::printf("vexlo-selftest: screens=%s\n", screens.c_str());
                                  self->self_test_check();
                              });
                 });
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        const auto* ref = static_cast<const WindowRef*>(data);
        DesktopHost* self = ref->host;
        auto it = self->windows_.find(ref->id);
        if (it != self->windows_.end()) {
            self->app_.events().unsubscribe(it->second.events);
            if (it->second.label == "main") self->menu_.reset();
            self->windows_.erase(it);
        }
        // Closing the last window ends the program.
        if (self->windows_.empty()) gtk_main_quit();
    }

    // ---- self-test (test tool) ----
    void self_test_check() {
        if (!self_test_.loaded || self_test_.ipc.empty()) return;
        int titled = 0, width = 0, height = 0;
        const std::unique_ptr<GList, host::Freer<g_list_free>> tops(gtk_window_list_toplevels());
        for (GList* l = tops.get(); l; l = l->next) {
            GtkWindow* w = GTK_WINDOW(l->data);
            const char* title = gtk_window_get_title(w);
            if (!gtk_widget_get_visible(GTK_WIDGET(w)) || !title || std::string_view(title) != "Vexlo") continue;
            ++titled;
            if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) {
                width = gdk_window_get_width(gw);
                height = gdk_window_get_height(gw);
            }
        }
        bool pass = titled == 1 && width == 1200 && height == 800 && self_test_.ipc_ok;
        std::printf("vexlo-selftest: windows=%d size=%dx%d page=%s ipc=%s %s\n", titled, width, height,
                    self_test_.page.c_str(), self_test_.ipc.c_str(), pass ? "PASS" : "FAIL");
        std::fflush(stdout);
        exit_status_ = pass ? 0 : 1;
        if (pass && !self_test_.script.empty()) {
            // A measuring script may run long: the start's time limit is done with.
            if (self_test_.watchdog) g_source_remove(self_test_.watchdog);
            self_test_.watchdog = 0;
            self_test_script();
            return;
        }
        const char* shot = std::getenv("VEXLO_SELFTEST_SHOT");
        if (shot) self_test_.shot = shot;
        if (pass && self_test_.viewer) {
            self_test_viewer();
            return;
        }
        if (pass && self_test_.instance) {
            self_test_wait_for_second();
            return;
        }
        if (pass && !self_test_.menu_folder.empty()) {
            self_test_menu();
            return;
        }
        if (!pass || self_test_.shot.empty()) {
            gtk_main_quit();
            return;
        }
        self_test_shot(0);
    }

    void self_test_menu() {
        auto main = std::find_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.label == "main"; });
        if (main == windows_.end()) {
            request_exit(1);
            return;
        }
        host::run_menu_self_test({GTK_WINDOW(main->second.window), main->second.view, menu_.get(),
                                  self_test_.menu_folder, self_test_.menu_hold,
                                  [this](bool passed) { request_exit(passed ? 0 : 1); }});
    }

    // Hides the main window, as when it is behind others, until a second
    // start hands over; gives up after a minute.
    void self_test_wait_for_second() {
        for (auto& [id, w] : windows_)
            if (w.label == "main") gtk_widget_hide(w.window);
        std::printf("vexlo-selftest: waiting for a second start\n");
        std::fflush(stdout);
        g_timeout_add_seconds(
            60,
            [](gpointer data) -> gboolean {
                std::printf("vexlo-selftest: no second start came FAIL\n");
                std::fflush(stdout);
                static_cast<DesktopHost*>(data)->request_exit(1);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // A self-test step that looks for what the window system shows calls
    // itself again later, counting its attempts.
    void look_again_after(guint ms, void (DesktopHost::*step)(int), int attempt) {
        struct Again {
            DesktopHost* host;
            void (DesktopHost::*step)(int);
            int attempt;
        };
        g_timeout_add(
            ms,
            [](gpointer data) -> gboolean {
                const auto again = host::take<Again>(data);
                (again->host->*again->step)(again->attempt);
                return G_SOURCE_REMOVE;
            },
            host::give(std::make_unique<Again>(Again{this, step, attempt})));
    }

    // The window is shown and has the focus once the window system has caught up.
    void self_test_brought_forward(int attempt = 0) {
        auto main = std::find_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.label == "main"; });
        if (main == windows_.end()) return;
        GtkWindow* w = GTK_WINDOW(main->second.window);
        const bool shown = gtk_widget_get_mapped(GTK_WIDGET(w)), active = gtk_window_is_active(w);
        if (!(shown && active) && attempt < 50) {
            look_again_after(100, &DesktopHost::self_test_brought_forward, attempt + 1);
            return;
        }
        std::printf("vexlo-selftest: brought forward shown=%d active=%d %s\n", int(shown), int(active),
                    shown && active ? "PASS" : "FAIL");
        std::fflush(stdout);
        request_exit(shown && active ? 0 : 1);
    }

    // Waits for the page to show its first heading, then saves the real
    // window's pixels as PNG so a test can keep what the user would see.
    void self_test_shot(int attempt) {
        auto main = std::find_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.label == "main"; });
        if (main == windows_.end()) {
            gtk_main_quit();
            return;
        }
        static const char* kHeading = "const h = document.querySelector('h1'); return h ? h.textContent.trim() : '';";
        struct Ask {
            DesktopHost* host;
            int attempt;
        };
        webkit_web_view_call_async_javascript_function(
            main->second.view, kHeading, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user) {
                const auto ask = host::take<Ask>(user);
                const std::string heading = script_answer(source, result).value_or("");
                if (heading.empty() && ask->attempt < 100) {
                    g_timeout_add(
                        150,
                        [](gpointer data) -> gboolean {
                            const auto again = host::take<Ask>(data);
                            again->host->self_test_shot(again->attempt + 1);
                            return G_SOURCE_REMOVE;
                        },
                        host::give(std::make_unique<Ask>(*ask)));
                    return;
                }
                ask->host->self_test_.heading = heading;
                // One more moment so the frame with the heading is painted.
                g_timeout_add(
                    600,
                    [](gpointer data) -> gboolean {
                        static_cast<DesktopHost*>(data)->self_test_save_shot();
                        return G_SOURCE_REMOVE;
                    },
                    ask->host);
            },
            host::give(std::make_unique<Ask>(Ask{this, attempt})));
    }

    // Whether every pixel has the first pixel's colour: a window not painted yet.
    static bool one_colour(GdkPixbuf* pixels) {
        const int w = gdk_pixbuf_get_width(pixels), h = gdk_pixbuf_get_height(pixels);
        const int n = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
        const guchar* base = gdk_pixbuf_get_pixels(pixels);
        for (int y = 0; y < h; ++y) {
            const guchar* row = base + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < w; ++x) {
                if (std::memcmp(row + std::ptrdiff_t(x) * n, base, std::size_t(n)) != 0) return false;
            }
        }
        return true;
    }

    // The main window's pixels as PNG at the self-test's picture path; with
    // `painted`, only once the window shows more than one colour.
    bool save_main_picture(bool painted = false) {
        for (auto& [id, w] : windows_) {
            if (w.label != "main") continue;
            GdkWindow* gw = gtk_widget_get_window(w.window);
            if (!gw) return false;
            const GObjectPtr<GdkPixbuf> pixels(
                gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)));
            if (!pixels || (painted && one_colour(pixels.get()))) return false;
            return gdk_pixbuf_save(pixels.get(), self_test_.shot.c_str(), "png", nullptr, nullptr);
        }
        return false;
    }

    void self_test_save_shot(int attempt = 0) {
        // A loaded machine may paint the frame with the heading late: look again for up to 30 s.
        bool saved = save_main_picture(true);
        if (!saved && attempt < 150) {
            look_again_after(200, &DesktopHost::self_test_save_shot, attempt + 1);
            return;
        }
        if (!saved) saved = save_main_picture();
        std::printf("vexlo-selftest: heading=%s shot=%s\n", self_test_.heading.c_str(), saved ? "saved" : "failed");
        std::fflush(stdout);
        if (!saved) exit_status_ = 1;
        if (!saved || self_test_.video_folder.empty()) {
            gtk_main_quit();
            return;
        }
        self_test_video();
    }

    // Opens the first item of the grid as a user does and reads the state of
    // the viewer's own player once it plays; keeps the window's picture.
    void self_test_viewer() {
        auto main = std::find_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.label == "main"; });
        if (main == windows_.end()) {
            gtk_main_quit();
            return;
        }
        static const char* kViewer = R"js(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let cell = null;
for (let i = 0; i < 600 && !cell; ++i) {
  cell = document.querySelector('.cell');
  if (!cell) await sleep(100);
}
if (!cell) return 'no item in the grid';
cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
let v = null;
for (let i = 0; i < 300 && !v; ++i) {
  v = document.querySelector('[role="dialog"] video');
  if (!v) await sleep(100);
}
if (!v) return 'no player in the viewer';
for (let i = 0; i < 900 && !(v.error || (!v.paused && v.currentTime > 0.5)); ++i) await sleep(100);
const base = document.querySelector('meta[name="vexlo-media"]')?.getAttribute('content') ?? '';
const door = base !== '' && v.currentSrc.startsWith(base + '/video/');
v.pause();
return `door=${door ? 'yes' : 'no'} duration=${v.duration.toFixed(1)} playing=${v.currentTime > 0.5} error=${v.error ? v.error.code : 'none'}`;
)js";
        ask_page(main->second.view, kViewer, [this](std::string answer) {
            std::printf("vexlo-selftest: viewer %s\n", answer.c_str());
            std::fflush(stdout);
            if (!answer.starts_with("door=yes ") || answer.find(" playing=true ") == std::string::npos)
                exit_status_ = 1;
            if (self_test_.shot.empty()) {
                gtk_main_quit();
                return;
            }
            // One more moment so the paused frame is painted.
            g_timeout_add(
                600,
                [](gpointer data) -> gboolean {
                    auto* host = static_cast<DesktopHost*>(data);
                    const bool saved = host->save_main_picture();
                    std::printf("vexlo-selftest: viewer shot=%s\n", saved ? "saved" : "failed");
                    std::fflush(stdout);
                    if (!saved) host->exit_status_ = 1;
                    gtk_main_quit();
                    return G_SOURCE_REMOVE;
                },
                this);
        });
    }

    // Runs the script file in the main window and prints its answer, line by line.
    void self_test_script() {
        auto main = std::find_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.label == "main"; });
        std::ifstream in(self_test_.script, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (main == windows_.end() || !in) {
            std::printf("vexlo-selftest: script %s cannot be run\n", self_test_.script.c_str());
            std::fflush(stdout);
            exit_status_ = 1;
            gtk_main_quit();
            return;
        }
        ask_page(main->second.view, body, [this](std::string answer) {
            std::size_t start = 0;
            while (start <= answer.size()) {
                const std::size_t end = std::min(answer.find('\n', start), answer.size());
                std::printf("vexlo-selftest: script %s\n", answer.substr(start, end - start).c_str());
                start = end + 1;
            }
            std::fflush(stdout);
            if (answer.starts_with("error: ")) exit_status_ = 1;
            gtk_main_quit();
        });
    }

    // Scans the folder through the page's message handler, then plays each
    // of its videos in a muted element at the address the page uses for them.
    void self_test_video() {
        auto main = std::find_if(windows_.begin(), windows_.end(), [](auto& w) { return w.second.label == "main"; });
        if (main == windows_.end()) {
            gtk_main_quit();
            return;
        }
        std::size_t files = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(self_test_.video_folder, ec))
            files += entry.is_regular_file() ? 1 : 0;
        const std::string script =
            "const folder = " + json_string(self_test_.video_folder) + ", want = " + std::to_string(files) + ";" + R"js(
const post = (m) => window.webkit.messageHandlers.vexlo.postMessage(m);
const call = async (cmd, args) => { const t = await post({ kind: 'invoke', cmd, args }); return t ? JSON.parse(t) : null; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await call('scan_folders', { paths: [folder] });
const base = document.querySelector('meta[name="vexlo-media"]')?.getAttribute('content');
if (!base) return 'no video address';
let clips = [];
for (let i = 0; i < 300 && clips.length < want; ++i) {
  const items = await call('list_photos', { offset: 0, limit: 50 });
  clips = items.filter((p) => p.kind === 'video');
  if (clips.length < want) await sleep(100);
}
if (clips.length < want) return `${clips.length} of ${want} videos stored`;
clips.sort((a, b) => (a.path < b.path ? -1 : 1));
const play = async (clip) => {
  const v = document.createElement('video');
  v.muted = true;
  v.crossOrigin = 'anonymous';
  v.preload = 'auto';
  v.src = `${base}/video/${clip.id}?v=${clip.mtime}-${clip.size}`;
  document.body.appendChild(v);
  const ready = await new Promise((done) => {
    v.addEventListener('canplay', () => done('canplay'), { once: true });
    v.addEventListener('error', () => done('error ' + (v.error ? v.error.code + ' ' + v.error.message : '')), { once: true });
    setTimeout(() => done('no canplay, readyState ' + v.readyState), 30000);
  });
  if (ready !== 'canplay') return ready;
  await v.play();
  const start = v.currentTime;
  for (let i = 0; i < 50 && v.currentTime <= start; ++i) await sleep(100);
  const state = `canplay duration=${v.duration.toFixed(1)} playing=${!v.paused && v.currentTime > start}`;
  v.remove();
  return state;
};
const lines = [];
for (const clip of clips) lines.push(`${clip.path.split('/').pop()} ${await play(clip)}`);
return lines.join('\n');
)js";
        ask_page(main->second.view, script, [this](std::string answer) {
            // One line per clip: its name and how it played.
            std::size_t start = 0;
            while (start <= answer.size()) {
                std::size_t end = std::min(answer.find('\n', start), answer.size());
                const std::string line = answer.substr(start, end - start);
                std::printf("vexlo-selftest: video %s\n", line.c_str());
                if (line.find(" canplay ") == std::string::npos || !line.ends_with(" playing=true")) exit_status_ = 1;
                start = end + 1;
            }
            std::fflush(stdout);
            gtk_main_quit();
        });
    }

    App app_;
    std::unique_ptr<Dispatcher> dispatcher_;
    AssetTable assets_{};
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<MediaServer> video_door_;
    std::optional<VideoDoor> page_door_;
    std::map<std::uint64_t, Window> windows_;
    std::unique_ptr<host::NativeMenuBar> menu_;  // of the main window
    std::optional<KeyPress> forwarded_;          // the last press handed to the main window's page
    std::uint64_t next_window_ = 1;
    int exit_status_ = 0;
    SelfTest self_test_;
    host::GtkWindows gtk_windows_{[this](const std::string& label) -> GtkWindow* {
        for (auto& [id, w] : windows_)
            if (w.label == label) return GTK_WINDOW(w.window);
        return nullptr;
    }};
};

namespace {

// The generated context is made on a thread with an 8 MiB stack, as the
// start-up order asks; here it is the asset table and nothing more.
struct ContextJob {
    AssetTable assets;
    bool ok = false;
};

}  // namespace

int run_desktop(std::vector<std::string> args) {
    switch (start_path(args)) {
        case StartPath::Preview: return 0;
        case StartPath::DailyPhoto: run_daily_headless(); return 0;
        case StartPath::Application: break;
    }
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            name_this_thread("vexlo-context");
            auto* j = static_cast<ContextJob*>(p);
            try {
                j->assets = embedded_assets();
                j->ok = true;
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return kFailedStartStatus;
    }
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "the generated context failed during creation\n");
        return kFailedStartStatus;
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "Vexlo needs a graphical desktop: no display could be opened (DISPLAY or WAYLAND_DISPLAY).\n");
        return kFailedStartStatus;
    }
    // One Vexlo per library; the screen saver shows the library beside it.
    std::optional<host::PrimaryInstance> primary;
    if (saver_arg(args) != 1) {
        if (auto data = data_folder()) {
            switch (host::PrimaryInstance::claim(*data, primary)) {
                case host::PrimaryInstance::Claim::HandedOver: return 0;
                case host::PrimaryInstance::Claim::Refused:
                    host::tell_already_running(std::getenv("VEXLO_SELFTEST") != nullptr);
                    return kFailedStartStatus;
                case host::PrimaryInstance::Claim::Primary: break;
            }
        }
    }
    auto host = std::make_unique<DesktopHost>(std::move(args));
    if (primary)
        primary->on_second_start([&host] {
            if (host) host->bring_forward();
        });
    const int status = host->run(job.assets);
    // The app goes before the process: its threads are joined and the library
    // is closed; then nothing else is left to run.
    host.reset();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace vexlo::app
