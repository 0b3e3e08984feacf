/*
 * Runs the desktop program on GTK and WebKitGTK: it opens windows that each hold one web view,
 * serves the page's files and media to them, and carries messages between the page and the back
 * end. run_desktop settles how the program starts, loads the assets and makes one DesktopHost,
 * whose run() sets up the schemes, opens the main window and stays in the GTK loop until the end.
 * A page message enters through on_message and handle_message; events go the other way as scripts
 * run in each view. Answers may come from other threads, so widgets and WebKit replies are reached
 * through post_main, and a task looks its window up again by id.
 */
#include "desktop_host.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
#include "gtk_pasteboard.hpp"
#include "page_script.hpp"
#include "gtk_windows.hpp"
#include "window_self_test.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"

// posix_spawnp takes the child's environment explicitly; passing environ lets xdg-open see the
// session variables this process was started with.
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

// The signal name connected in make_window ends in this same word, spelled out as "::vexlo".
// Change one without the other and messages are registered but never reach on_message.
constexpr const char* kMessageHandler = "vexlo";

// Accepts the bare origin or the origin followed by a slash. With an origin O, "O/index.html"
// passes, but "Oxyz/index.html" does not, which a plain prefix test would let through. Both
// handle_message and on_decide_policy rely on it; a null address is not the page's.
bool is_own_page(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u == kPageOrigin || u.starts_with(std::string(kPageOrigin) + "/");
}

// One property of a page message, held for the scope; empty when the
// message has no such property (or it is undefined or null).
class Property {
public:
    // The object test comes first, so a message that is a plain string or number reads as one with
    // no properties.
    Property(JSCValue* object, const char* name)
        : value_(jsc_value_is_object(object) ? jsc_value_object_get_property(object, name) : nullptr) {
        // JavaScript gives undefined for a name the object lacks, so absent, undefined and null
        // are folded into one empty state that callers test with operator bool.
        if (value_ && (jsc_value_is_undefined(value_.get()) || jsc_value_is_null(value_.get()))) value_.reset();
    }
    explicit operator bool() const { return value_ != nullptr; }
    JSCValue* get() const { return value_.get(); }

private:
    GObjectPtr<JSCValue> value_;
};

// A text property; empty when absent or not a string.
std::string string_property(JSCValue* object, const char* name) {
    // No conversion takes place: the number 5 gives empty text, not "5". Callers therefore cannot
    // tell a missing property from an empty one.
    Property p(object, name);
    return p && jsc_value_is_string(p.get()) ? to_text(p.get()) : std::string();
}

// The "headers" object of a raw call, names in lower case; values that are not text are left out.
std::vector<std::pair<std::string, std::string>> lower_case_headers(JSCValue* message) {
    std::vector<std::pair<std::string, std::string>> out;
    Property headers(message, "headers");
    if (!headers || !jsc_value_is_object(headers.get())) return out;
    // The name list is a null-terminated array that is itself null when there is nothing to
    // enumerate; the loop tests for both, and g_strfreev frees the array with its strings.
    const std::unique_ptr<gchar*, host::Freer<g_strfreev>> names(jsc_value_object_enumerate_properties(headers.get()));
    for (gchar** n = names.get(); n && *n; ++n) {
        Property value(headers.get(), *n);
        if (!value || !jsc_value_is_string(value.get())) continue;
        std::string lower = *n;
        // std::tolower is undefined for negative values, which a plain char can hold for bytes
        // above 127, hence the cast.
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
    // argv points into the strings in store, so store must not grow after this loop and must live
    // until the spawn call returns.
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than -1. On failure there is no child, so pid
    // must not reach the watch below.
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
    // With the error_code form a missing /dev/dri yields an empty range instead of an exception,
    // and the answer is then simply no GPU.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

// The widgets belong to GTK (the window holds its view); these are borrowed.
struct Window {
    // Also the key in windows_. Callbacks and posted tasks carry this number rather than a pointer
    // to the entry, which may be gone by the time they run.
    std::uint64_t id = 0;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Kept so that on_destroy can end the subscription; without that the bus would go on building
    // scripts for a closed window.
    std::uint64_t events = 0;  // EventBus subscription
};

// A key press as GDK gives it, to know it again when the page hands it back.
struct KeyPress {
    // The timestamp tells two presses of the same key apart; the key, code and modifier state can
    // be equal for both.
    guint32 time = 0;
    guint key = 0;
    guint16 code = 0;
    guint state = 0;
    bool operator==(const KeyPress&) const = default;
};

// What a window's signal callbacks get: their own copy, freed with the connection.
struct WindowRef {
    // A borrowed pointer: the host must outlive the signal connections that hold this.
    DesktopHost* host;
    std::uint64_t id;
};

}  // namespace

class DesktopHost : public Shell {
public:
    explicit DesktopHost(std::vector<std::string> args) : app_(*this, AppOptions{std::move(args), {}}) {}

    // ---- Shell ----
    void post_main(std::function<void()> task) override { host::invoke_on_main(std::move(task)); }

    // The status is stored in the same main-thread task that ends the loop, so run() reads the
    // requested value once gtk_main returns.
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
            self_test_.brought_forward();
        }
    }

    // Each call makes a new pasteboard. Its callback keeps this host's address, so it must not be
    // used to post after the host is gone.
    std::shared_ptr<clipboard::Pasteboard> pasteboard() override {
        return std::make_shared<host::GtkPasteboard>(
            [this](std::function<void()> task) { post_main(std::move(task)); });
    }

    // Labels are unique among open windows. Asking again for an open label only brings that window
    // forward; the title, size and page in the new config are ignored.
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
        // The assets and the dispatcher must be in place before make_window starts a page load:
        // on_page_request reads the first, and handle_message uses the second without a null
        // check.
        assets_ = assets;
        dispatcher_ = std::make_unique<Dispatcher>(app_, standard_commands());

        // All windows are built on this one context, so the schemes registered on it below work in
        // each of them. Registration has to come before the first load.
        context_.reset(webkit_web_context_new());
        auto* security = webkit_web_context_get_security_manager(context_.get());
        static const std::string page_scheme(kPageScheme);
        // Secure keeps loads over these schemes from counting as mixed content; CORS-enabled lets
        // the page request one scheme from the other.
        for (const char* scheme : {page_scheme.c_str(), "vexlo"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        // The host is passed as a bare pointer with no destroy callback, so it must live as long
        // as the context may deliver requests.
        webkit_web_context_register_uri_scheme(context_.get(), page_scheme.c_str(), &DesktopHost::on_page_request, this,
                                               nullptr);
        webkit_web_context_register_uri_scheme(context_.get(), "vexlo", &DesktopHost::on_media_request, this, nullptr);

        // The web view's media player reads no custom scheme: videos come
        // from a loopback door of this run instead.
        auto door = MediaServer::start(std::string(kPageOrigin), [this](SchemeRequest request, Responder respond) {
            // Video requests are moved to the main thread before they enter the scheme handler,
            // the same thread on which on_media_request calls it for the vexlo scheme.
            post_main([this, request = std::move(request), respond = std::move(respond)]() mutable {
                app_.scheme().handle(request, std::move(respond));
            });
        });
        if (door) {
            video_door_ = std::move(*door);
            // Set before the first window opens because on_page_request passes it along with each
            // page file. When the door fails to start it stays empty and the program carries on
            // without videos.
            page_door_ = VideoDoor{video_door_->origin(), video_door_->base()};
        } else {
            std::fprintf(stderr, "[shell] videos cannot play in this window: %s\n", door.error().log_form().c_str());
        }

        // Without a main window there is nothing to loop for, so the failure becomes the program's
        // exit status here, before gtk_main.
        if (auto made = make_window(main_window()); !made) {
            std::fprintf(stderr, "Failed to setup app: %s\n", made.error().log_form().c_str());
            return kFailedStartStatus;
        }
        // The set-up hook runs once the loop is ready, after the main window exists.
        post_main([this] {
            // A failed set-up ends the whole process from inside the loop: nothing after gtk_main
            // runs, app_.on_exit included.
            if (auto setup = run_setup(app_); !setup) {
                std::fprintf(stderr, "%s\n", setup_failure_text(setup.error()).c_str());
                std::fflush(stderr);
                ::_exit(kFailedStartStatus);
            }
        });
        self_test_.start_watchdog();

        // Returns after request_exit or after on_destroy has removed the last window. The video
        // door is stopped first because its handler forwards requests to app_, which on_exit then
        // shuts down.
        gtk_main();
        if (video_door_) video_door_->stop();
        app_.on_exit();
        return exit_status_;
    }

private:
    core::Status make_window(const WindowConfig& config) {
        // The message handler is registered before the view or window is made, so a failure can
        // return with only the manager to release and no half-built window.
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
        // min_width decides for both directions: a config with min_width 0 and min_height 300 gets
        // no minimum at all.
        if (config.min_width > 0) {
            GdkGeometry hints{};
            hints.min_width = config.min_width;
            hints.min_height = config.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        // Ids start at 1 and are not reused, so a task left over from a closed window finds no
        // entry instead of hitting a newer window.
        std::uint64_t id = next_window_++;
        if (config.label == "main") {
            // The menu bar the page hands over goes above the view.
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            // With expand and fill set, the view takes all the height the menu bar does not use.
            gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(window), box);
            menu_ = std::make_unique<host::NativeMenuBar>(
                GTK_WINDOW(window), GTK_BOX(box),
                [this, id](const std::string& command) { run_menu_item(id, command); },
                [view](const std::string& role) {
                    // Only "cut" is told apart; any other role pastes. A further editing role
                    // needs its own branch here.
                    webkit_web_view_execute_editing_command(
                        view, role == "cut" ? WEBKIT_EDITING_COMMAND_CUT : WEBKIT_EDITING_COMMAND_PASTE);
                });
            // Connected for the main window alone, since the menu bar and its accelerators exist
            // only there.
            g_signal_connect(window, "key-press-event", G_CALLBACK(&DesktopHost::on_key_press), this);
        } else {
            gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        }

        Window w{id, config.label, window, view, 0};
        // The callback builds only text and leaves the view to a main-thread task. The name is
        // quoted, but the payload is already JSON and goes in as it stands: event scan with
        // {"n":1} becomes window.__vexloEvent("scan", {"n":1}). Until the page defines
        // __vexloEvent the script does nothing, so earlier events are dropped, not queued.
        w.events = app_.events().subscribe([this, id](const std::string& name, const std::string& payload) {
            std::string script =
                "window.__vexloEvent && window.__vexloEvent(" + json_string(name) + ", " + payload + ")";
            post_main([this, id, script = std::move(script)] {
                // The window may have closed between the event and this task; its view pointer is
                // valid only while the entry is still in the map.
                auto it = windows_.find(id);
                if (it == windows_.end()) return;
                webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            });
        });
        // Entered before the page starts to load, because handle_message turns away a window id it
        // cannot find.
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
                // FALSE lets WebKit go on with its own handling of the failed load; this callback
                // only logs it.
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
        // Any status other than 200 ends as a failed load with "not found"; the page never sees
        // the original status or body.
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
            // An exception must not pass through WebKit's C frames, and the request still has to
            // be finished or the load would stay pending.
            const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "failed"));
            webkit_uri_scheme_request_finish_error(request, error.get());
        }
    }

    // Shared by both schemes. g_bytes_new copies the body, so the string may go when this returns
    // while WebKit is still reading the stream.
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
            // The content type has its own setter on the response. The match is exact, so a
            // handler that wrote "content-type" would have it appended with the ordinary headers
            // instead.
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
        // A null or empty path becomes "/", so handlers always get some path.
        req.path = path && *path ? path : "/";
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        if (auto q = uri.find('?'); q != std::string::npos) {
            auto end = uri.find('#', q);
            req.query = uri.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
        }
        // Called once for each header line, so a repeated name appears as several entries in the
        // list.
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
        const bool timed = self->self_test_.times_requests();
        const auto now = [] { return double(g_get_real_time()) / 1000.0; };
        const double received = timed ? now() : 0;
        // The responder may run later and on another thread, so it only carries the response to
        // the main thread, where finish touches WebKit. The path is copied for the log line.
        self->app_.scheme().handle(req, [self, held, timed, now, received, path = req.path](SchemeResponse r) {
            // With timing on, answered minus received is the time the handler took, and finished
            // minus answered is the wait for the main loop plus the hand-over to WebKit.
            const double answered = timed ? now() : 0;
            self->post_main([held, r = std::move(r), timed, now, received, answered, path]() mutable {
                // Read before the body is moved into finish; afterwards r.body no longer has a
                // dependable size.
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
        // C++ exceptions must not unwind through GLib's C code, so each is turned into an error
        // reply, written as a JSON string like the other failures. TRUE tells WebKit that the
        // reply is given here or will follow later.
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

    // Sorts messages by kind: "invoke" goes to the dispatcher, "emit" to the event bus, and
    // "shell" carries an op handled here. Anything else falls through to "unknown message". Each
    // branch must answer, because the page's call stays open until a reply comes.
    void handle_message(std::uint64_t window_id, JSCValue* value, WebKitScriptMessageReply* reply) {
        auto it = windows_.find(window_id);
        // Checked before any property is read, against the address the view shows now rather than
        // the one it was opened with.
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
        // Copies of this closure share the held context and reply. A success is sent as a
        // JavaScript string holding JSON text, not as an object; a failure goes back as an error
        // message. If no reply is left to take, nothing is sent.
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
            // Taken now because call is moved into dispatch below, and the not-found text still
            // needs the name.
            const std::string clipped_name = core::quoted_prefix(call.name);
            // A string body marks a raw call, sent as base64 with headers. A call without one is
            // an ordinary call with JSON arguments.
            if (Property body(value, "body"); body && jsc_value_is_string(body.get())) {
                // The size estimate ignores padding, so it can be up to two bytes high: "QQ=="
                // counts as 3 but holds 1. For well-formed text it is never low.
                const std::string encoded = to_text(body.get());
                // Base64 holds three bytes in four characters: refused before decoding.
                if (auto refused = oversized_body(encoded.size() / 4 * 3, true)) {
                    answer(Reply::failure_text(*refused));
                    return;
                }
                gsize n = 0;
                const GFreePtr<guchar> raw(g_base64_decode(encoded.c_str(), &n));
                // The length is given explicitly because decoded bytes may contain zeros, which
                // would cut a C string short.
                call.payload.assign(reinterpret_cast<const char*>(raw.get()), n);
                call.raw = true;
                call.headers = lower_case_headers(value);
            } else {
                // Only the arguments are turned into text, once; the dispatcher
                // checks their size before it parses them.
                Property args(value, "args");
                call.payload = args ? to_json_text(args.get()) : "";
                // Missing or null arguments become an empty object, so a command without
                // parameters still receives an object.
                if (call.payload.empty() || call.payload == "null") call.payload = "{}";
            }
            // A false result means the dispatcher took no command by that name, so the refusal has
            // to be sent from here. Otherwise the command answers through the closure, perhaps
            // later.
            if (!dispatcher_->dispatch(std::move(call), answer))
                answer(Reply::failure_text("command " + clipped_name + " not found"));
            return;
        }
        if (kind == "emit") {
            // Every window subscribes without a filter on the sender, so the window that emits is
            // also among the listeners.
            const std::string event = string_property(value, "event");
            Property payload(value, "payload");
            std::string text = payload ? to_json_text(payload.get()) : "";
            if (auto refused = oversized_body(text.size(), false)) {
                answer(Reply::failure_text(*refused));
                return;
            }
            // The payload is pasted into a script by the subscriptions in make_window; empty text
            // would leave a call ending in ", )", a syntax error, so it becomes null.
            app_.events().emit(event, text.empty() ? "null" : text);
            answer(Reply::null());
            return;
        }
        // op is read only for shell messages; for other kinds it stays empty, matches none of the
        // tests below and ends at the last answer.
        const std::string op = kind == "shell" ? string_property(value, "op") : std::string();
        if (op == "choose_folder") {
            // The chooser runs a nested main loop, so other messages and window closings are
            // handled while it is open. Do not use the iterator after it returns: its entry may
            // have been erased.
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
            // A folder that cannot be found is a successful null, not an error.
            const auto folder = saved::user_folder(op, drives::process_env());
            answer(Reply::value(folder ? json_string(*folder) : "null"));
            return;
        }
        if (op == "menu_build" || op == "menu_update") {
            // menu_ exists only while the main window does: make_window creates it and on_destroy
            // resets it.
            if (it->second.label != "main" || !menu_) {
                answer(Reply::failure_text("this window has no menu bar"));
                return;
            }
            // A build reads "menus" and an update reads "items". When the property is absent the
            // parser gets empty text and decides what to answer.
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
            // The answer is posted before the close, so the page's reply is queued ahead of the
            // destruction of its view. The close task then checks the id, since w points to a live
            // widget only while the window is listed.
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
        // The limit counts bytes, not letters: 150 two-byte letters make 300 bytes and fall back
        // to the default title. GTK expects UTF-8, so invalid text falls back as well.
        const bool own_title =
            !title.empty() && title.size() <= kLongestTitle && g_utf8_validate(title.c_str(), -1, nullptr);
        const std::unique_ptr<GtkWidget, host::Freer<gtk_widget_destroy>> dialog(gtk_file_chooser_dialog_new(
            own_title ? title.c_str() : "Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Choose", GTK_RESPONSE_ACCEPT, nullptr));
        std::error_code ec;
        // Only absolute paths are taken, since a relative one would depend on the process's
        // working directory. The error_code form makes an unreadable path count as no folder
        // instead of throwing.
        if (!start.empty() && start.front() == '/' && std::filesystem::is_directory(start, ec))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog.get()), start.c_str());
        // Cancelling or closing the dialog gives the JSON text null, which the page receives as a
        // successful reply. The holder destroys the dialog on each way out.
        if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return "null";
        const GFreePtr<char> path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
        // The name can be null even after accepting, when the choice has no local path.
        return path ? json_string(path.get()) : "null";
    }

    // One existing file; the filter shows only files of the one extension.
    static std::string choose_file(GtkWindow* parent, const std::string& filter_name, const std::string& extension) {
        const std::unique_ptr<GtkWidget, host::Freer<gtk_widget_destroy>> dialog(
            gtk_file_chooser_dialog_new("Choose a file", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr));
        // The extension becomes part of a glob pattern, so it must be letters and digits only.
        // "zip" is taken; "tar.gz", "*" and empty text give no filter, and the dialog then shows
        // all files.
        bool plain = !extension.empty();
        for (char c : extension) plain = plain && std::isalnum(static_cast<unsigned char>(c));
        if (plain) {
            GtkFileFilter* filter = gtk_file_filter_new();  // owned by the chooser once added
            gtk_file_filter_set_name(filter, filter_name.empty() ? extension.c_str() : filter_name.c_str());
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            // These patterns match case exactly, so both spellings are added: "zip" gives *.zip
            // and *.ZIP. A mixed form such as photo.Zip stays hidden.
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
        // A command chosen for a window that has since closed is dropped, as is one that arrives
        // before the page has defined __vexloMenu.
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
        // With the focus outside a web view there is no page to ask, so GTK's usual handling runs
        // at once.
        if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
        const KeyPress press{event->time, event->keyval, event->hardware_keycode, event->state};
        // A press can arrive twice. The first time it is stored and given to the page; if the page
        // leaves it alone it comes back with equal fields, matches here, and FALSE lets GTK try
        // the accelerators. Without this test it would circle between window and view.
        if (self->forwarded_ == press) {
            self->forwarded_.reset();
            return FALSE;
        }
        // Stored before the event is passed on, so it is in place however soon the press returns.
        // A press the page consumes stays here until a later one, with its own timestamp, replaces
        // it.
        self->forwarded_ = press;
        return gtk_window_propagate_key_event(GTK_WINDOW(window), event);
    }

    // ---- navigation ----
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        // Other decisions, such as those about a response, are left to WebKit's default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only navigation within the window is allowed. A request for a new window is refused even
        // when it names the page's own address.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Any other address never loads in Vexlo's windows; a link the user
        // followed opens in the system's browser instead.
        if (uri && webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
        // Ignoring cancels the load, and TRUE tells WebKit that the decision has been made.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Serves the self-test only: with it off, a finished load needs nothing from the host. Reports
    // are limited to the main window showing the page's own address.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        const auto* ref = static_cast<const WindowRef*>(data);
        if (event != WEBKIT_LOAD_FINISHED) return;
        DesktopHost* self = ref->host;
        if (!self->self_test_.on()) return;
        auto it = self->windows_.find(ref->id);
        if (it == self->windows_.end() || it->second.label != "main") return;
        const char* uri = webkit_web_view_get_uri(view);
        if (is_own_page(uri)) self->self_test_.main_page_loaded(view, uri);
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        const auto* ref = static_cast<const WindowRef*>(data);
        DesktopHost* self = ref->host;
        auto it = self->windows_.find(ref->id);
        if (it != self->windows_.end()) {
            // The subscription ends first, then the menu bar goes because it was built on this
            // window's widgets. The entry is erased last, since the steps before it read from the
            // iterator.
            self->app_.events().unsubscribe(it->second.events);
            if (it->second.label == "main") self->menu_.reset();
            self->windows_.erase(it);
        }
        // Closing the last window ends the program.
        if (self->windows_.empty()) gtk_main_quit();
    }

    // Declared first, so it is built before the other members and destroyed after them; the
    // dispatcher and the video door's handler refer to it. Its constructor receives the host while
    // the members below do not exist yet, so it must not call back into them.
    App app_;
    std::unique_ptr<Dispatcher> dispatcher_;
    AssetTable assets_{};
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<MediaServer> video_door_;
    std::optional<VideoDoor> page_door_;
    // An entry lasts from make_window to on_destroy. Finding the id here is the proof that the
    // window and view pointers may still be used.
    std::map<std::uint64_t, Window> windows_;
    std::unique_ptr<host::NativeMenuBar> menu_;  // of the main window
    std::optional<KeyPress> forwarded_;          // the last press handed to the main window's page
    std::uint64_t next_window_ = 1;
    // Stays 0 when the user just closes the last window; request_exit and the self-test can set
    // another value.
    int exit_status_ = 0;
    // The callbacks look the main window and menu up on each call, so they give nothing once it
    // has closed. The last two differ: one only records a status, the other also ends the loop.
    host::WindowSelfTest self_test_{host::SelfTestHost{
        [this]() -> std::optional<host::MainWidgets> {
            for (auto& [id, w] : windows_)
                if (w.label == "main") return host::MainWidgets{GTK_WINDOW(w.window), w.view};
            return std::nullopt;
        },
        [this] { return static_cast<const host::NativeMenuBar*>(menu_.get()); },
        [this](int status) { exit_status_ = status; }, [this](int status) { request_exit(status); }}};
    // Finds a window by label at each call; null means no such window is open.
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
    // Written by the worker thread and read only after pthread_join, which is why it has no lock.
    // ok turns true only after the assets are stored, so an exception leaves it false.
    AssetTable assets;
    bool ok = false;
};

}  // namespace

// The order matters: starts that need no window return first, then the assets are made, GTK is
// opened, the library is claimed, and only then is the host built. A start that hands over or is
// refused thus never creates an App.
int run_desktop(std::vector<std::string> args) {
    switch (start_path(args)) {
        case StartPath::Preview: return 0;
        case StartPath::DailyPhoto: run_daily_headless(); return 0;
        case StartPath::Application: break;
    }
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8 × 1,048,576 = 8,388,608 bytes.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            name_this_thread("vexlo-context");
            auto* j = static_cast<ContextJob*>(p);
            // An exception leaving the thread function would end the process; caught here, it
            // shows up as ok being false and becomes a normal failed start.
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
    // job lives on this function's stack and the thread writes to it, so the join must come before
    // any return that follows a successful create.
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "the generated context failed during creation\n");
        return kFailedStartStatus;
    }

    // Unlike gtk_init, the check form returns false when no display opens, which leaves room for
    // this message and status.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "Vexlo needs a graphical desktop: no display could be opened (DISPLAY or WAYLAND_DISPLAY).\n");
        return kFailedStartStatus;
    }
    // One Vexlo per library; the screen saver shows the library beside it.
    std::optional<host::PrimaryInstance> primary;
    // args must be read before it is moved into the host below. When there is no data folder
    // nothing is claimed, and the program starts without a primary instance.
    if (saver_arg(args) != 1) {
        if (auto data = data_folder()) {
            // A start handed to the running Vexlo counts as success and exits with 0; a refused
            // claim tells the user and exits with the failed-start status.
            switch (host::PrimaryInstance::claim(*data, primary)) {
                case host::PrimaryInstance::Claim::HandedOver: return 0;
                case host::PrimaryInstance::Claim::Refused:
                    host::tell_already_running(std::getenv("VEXLO_SELFTEST") != nullptr);
                    return kFailedStartStatus;
                case host::PrimaryInstance::Claim::Primary: break;
            }
        }
    }
    // Held by pointer so that it can be destroyed at a chosen moment, before the process ends.
    auto host = std::make_unique<DesktopHost>(std::move(args));
    if (primary)
        primary->on_second_start([&host] {
            // The callback refers to the host variable itself, and primary outlives the host;
            // after the reset below a second start finds null here and does nothing.
            if (host) host->bring_forward();
        });
    const int status = host->run(job.assets);
    // The app goes before the process: its threads are joined and the library
    // is closed; then nothing else is left to run.
    host.reset();
    // _exit does not write out stdio buffers, so pending output would be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace vexlo::app
