/*
 * Checks the main window from inside the running program, as a chain of callbacks on the GTK main
 * loop. The first page load sends two questions to the page; check() then judges the window and
 * the first answer and, on a pass, picks one follow-up: script, viewer, second start, menu or
 * picture, in that order. Saving the picture may lead on to playing videos. The steps share the
 * object's fields and hand over through timers and script answers that hold a bare pointer to it,
 * so it must outlive them.
 */
#include "window_self_test.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "glib_holders.hpp"
#include "menu_self_test.hpp"
#include "page_script.hpp"
#include "vexlo/app/shell/dispatcher.hpp"

namespace vexlo::app::host {

namespace {

// Whether every pixel has the first pixel's colour: a window not painted yet.
bool one_colour(GdkPixbuf* pixels) {
    const int w = gdk_pixbuf_get_width(pixels), h = gdk_pixbuf_get_height(pixels);
    const int n = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* base = gdk_pixbuf_get_pixels(pixels);
    for (int y = 0; y < h; ++y) {
        const guchar* row = base + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            // Rows are stepped by the stride because they may be padded. With 3 channels, the
            // pixel at x = 2 starts 6 bytes into its row and is compared with the 3 bytes of the
            // top left pixel.
            if (std::memcmp(row + std::ptrdiff_t(x) * n, base, std::size_t(n)) != 0) return false;
        }
    }
    return true;
}

}  // namespace

WindowSelfTest::WindowSelfTest(SelfTestHost host) : host_(std::move(host)) {
    // Only the variable's presence counts, so VEXLO_SELFTEST=0 turns the test on too. This must be
    // set first, as the lines below read on_.
    on_ = std::getenv("VEXLO_SELFTEST") != nullptr;
    if (const char* folder = std::getenv("VEXLO_SELFTEST_VIDEO"); on_ && folder) video_folder_ = folder;
    viewer_ = on_ && std::getenv("VEXLO_SELFTEST_VIEWER") != nullptr;
    if (const char* file = std::getenv("VEXLO_SELFTEST_SCRIPT"); on_ && file) script_ = file;
    instance_ = on_ && std::getenv("VEXLO_SELFTEST_INSTANCE") != nullptr;
    if (const char* folder = std::getenv("VEXLO_SELFTEST_MENU"); on_ && folder) menu_folder_ = folder;
    // Not tied to on_, but the value is used only by menu(), which needs a menu folder. Text that
    // is not a number gives 0.
    if (const char* hold = std::getenv("VEXLO_SELFTEST_MENU_HOLD"); hold) menu_hold_ = std::atoi(hold);
}

void WindowSelfTest::start_watchdog() {
    if (!on_) return;
    watchdog_ = g_timeout_add_seconds(
        90,
        [](gpointer) -> gboolean {
            std::fprintf(stderr, "vexlo-selftest: the page did not load and call the back end in time\n");
            // _exit leaves without flushing the standard streams or running destructors, so the
            // message is flushed by hand before it.
            std::fflush(stderr);
            ::_exit(2);
        },
        nullptr);
}

void WindowSelfTest::main_page_loaded(WebKitWebView* view, const char* uri) {
    if (!on_ || loaded_) return;
    // Set before the question goes out, so a reload while the answer is pending cannot start a
    // second chain.
    loaded_ = true;
    // uri must not be null, as it is copied into a std::string.
    page_ = uri;
    // The page asks the back end one question through its own message
    // handler, as its scripts do, and the host checks the answer.
    ask_page(view,
             "return await window.webkit.messageHandlers.vexlo.postMessage({kind: 'invoke', cmd: 'get_effort', "
             "args: {}});",
             [this](std::string answer) {
                 // The prefix keeps ipc_ from being empty even when the answer is, and check()
                 // does nothing while ipc_ is empty. An answer such as "error: ..." is therefore
                 // printed and fails, as only the exact text "2" passes.
                 ipc_ = "get_effort=" + answer;
                 ipc_ok_ = answer == "2";
                 auto main = host_.main_window();
                 if (!main) {
                     check();
                     return;
                 }
                 // Then the screens as the window's own commands see them.
                 ask_page(main->view,
                          "return await window.webkit.messageHandlers.vexlo.postMessage({kind: 'invoke', cmd: "
                          "'list_screens', args: {}});",
                          [this](std::string screens) {
                              // The screens are only printed; they have no part in the verdict.
                              std::printf("vexlo-selftest: screens=%s\n", screens.c_str());
                              check();
                          });
             });
}

// Ends the main loop without passing a status, so the outcome must have gone to set_status before
// this call.
void WindowSelfTest::quit() { gtk_main_quit(); }

void WindowSelfTest::check() {
    if (!loaded_ || ipc_.empty()) return;
    int titled = 0, width = 0, height = 0;
    // GTK gives the caller the list but no references to the windows in it, so only the list is
    // freed.
    const std::unique_ptr<GList, Freer<g_list_free>> tops(gtk_window_list_toplevels());
    for (GList* l = tops.get(); l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        const char* title = gtk_window_get_title(w);
        // Hidden windows and those with another title do not count. The null test has to come
        // before the string_view, which cannot be made from a null title.
        if (!gtk_widget_get_visible(GTK_WIDGET(w)) || !title || std::string_view(title) != "Vexlo") continue;
        ++titled;
        // A window without a GdkWindow leaves the size at 0x0, which fails below. With several
        // matches the last one's size is kept, but the count alone then fails the check.
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) {
            width = gdk_window_get_width(gw);
            height = gdk_window_get_height(gw);
        }
    }
    // GDK sizes are in logical units, so 1200 by 800 also holds on a screen of scale 2, where the
    // window covers 2400 by 1600 device pixels.
    bool pass = titled == 1 && width == 1200 && height == 800 && ipc_ok_;
    std::printf("vexlo-selftest: windows=%d size=%dx%d page=%s ipc=%s %s\n", titled, width, height, page_.c_str(),
                ipc_.c_str(), pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    // Recorded before any follow-up: the later steps pass only 1 to set_status, so a success that
    // stands has to be set here.
    host_.set_status(pass ? 0 : 1);
    if (pass && !script_.empty()) {
        // A measuring script may run long: the start's time limit is done with.
        if (watchdog_) g_source_remove(watchdog_);
        // A removed source's id must not be used again.
        watchdog_ = 0;
        script();
        return;
    }
    // Read before the follow-ups are chosen because viewer() also saves a picture when a path is
    // given. The script branch has already returned and takes none.
    const char* picture = std::getenv("VEXLO_SELFTEST_SHOT");
    if (picture) shot_ = picture;
    if (pass && viewer_) {
        viewer();
        return;
    }
    if (pass && instance_) {
        wait_for_second();
        return;
    }
    if (pass && !menu_folder_.empty()) {
        menu();
        return;
    }
    // video() is started only from save_shot(), so a video folder has an effect only together with
    // a picture path.
    if (!pass || shot_.empty()) {
        quit();
        return;
    }
    shot(0);
}

void WindowSelfTest::menu() {
    auto main = host_.main_window();
    if (!main) {
        host_.request_exit(1);
        return;
    }
    // The result goes through request_exit, which carries the status itself, so neither set_status
    // nor quit() is needed here.
    run_menu_self_test({main->window, main->view, host_.menu_bar(), menu_folder_, menu_hold_,
                        [this](bool passed) { host_.request_exit(passed ? 0 : 1); }});
}

// Hides the main window, as when it is behind others, until a second
// start hands over; gives up after a minute.
void WindowSelfTest::wait_for_second() {
    // Hiding gives the second start something to change: brought_forward() must later find the
    // window both mapped and active.
    if (auto main = host_.main_window()) gtk_widget_hide(GTK_WIDGET(main->window));
    std::printf("vexlo-selftest: waiting for a second start\n");
    std::fflush(stdout);
    g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
            std::printf("vexlo-selftest: no second start came FAIL\n");
            std::fflush(stdout);
            static_cast<WindowSelfTest*>(data)->host_.request_exit(1);
            return G_SOURCE_REMOVE;
        },
        this);
}

// A step that looks for what the window system shows calls itself again
// later, counting its attempts.
void WindowSelfTest::look_again_after(guint ms, void (WindowSelfTest::*step)(int), int attempt) {
    // A GLib timeout carries a single untyped pointer, so the object, the step and the count
    // travel in one box. The type named in take must be the one that give was handed.
    struct Again {
        WindowSelfTest* test;
        void (WindowSelfTest::*step)(int);
        int attempt;
    };
    g_timeout_add(
        ms,
        [](gpointer data) -> gboolean {
            const auto again = take<Again>(data);
            (again->test->*again->step)(again->attempt);
            // The timer must not repeat, as its box has already been taken.
            return G_SOURCE_REMOVE;
        },
        give(std::make_unique<Again>(Again{this, step, attempt})));
}

// The window is shown and has the focus once the window system has caught up.
void WindowSelfTest::brought_forward(int attempt) {
    if (!instance_) return;
    auto main = host_.main_window();
    // Nothing is reported when the window is gone; the one-minute timer of wait_for_second(), once
    // started, still ends the run.
    if (!main) return;
    GtkWindow* w = main->window;
    const bool shown = gtk_widget_get_mapped(GTK_WIDGET(w)), active = gtk_window_is_active(w);
    // Mapping and focus arrive asynchronously. Attempts 0 to 49 each look again after 100 ms,
    // about 5 s in all, and attempt 50 reports whatever it finds.
    if (!(shown && active) && attempt < 50) {
        look_again_after(100, &WindowSelfTest::brought_forward, attempt + 1);
        return;
    }
    std::printf("vexlo-selftest: brought forward shown=%d active=%d %s\n", int(shown), int(active),
                shown && active ? "PASS" : "FAIL");
    std::fflush(stdout);
    host_.request_exit(shown && active ? 0 : 1);
}

// Waits for the page to show its first heading, then saves the real
// window's pixels as PNG so a test can keep what the user would see.
void WindowSelfTest::shot(int attempt) {
    auto main = host_.main_window();
    if (!main) {
        quit();
        return;
    }
    static const char* kHeading = "const h = document.querySelector('h1'); return h ? h.textContent.trim() : '';";
    struct Ask {
        WindowSelfTest* test;
        int attempt;
    };
    webkit_web_view_call_async_javascript_function(
        main->view, kHeading, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
            const auto ask = take<Ask>(user);
            // A failed script call counts as a missing heading, so it is retried in the same way.
            const std::string heading = script_answer(source, result).value_or("");
            // Attempts 0 to 99 wait 150 ms each, about 15 s plus the script calls. After that the
            // picture is taken anyway, with an empty heading in the printed line.
            if (heading.empty() && ask->attempt < 100) {
                g_timeout_add(
                    150,
                    [](gpointer data) -> gboolean {
                        const auto again = take<Ask>(data);
                        again->test->shot(again->attempt + 1);
                        return G_SOURCE_REMOVE;
                    },
                    give(std::make_unique<Ask>(*ask)));
                return;
            }
            ask->test->heading_ = heading;
            // One more moment so the frame with the heading is painted.
            g_timeout_add(
                600,
                [](gpointer data) -> gboolean {
                    static_cast<WindowSelfTest*>(data)->save_shot();
                    return G_SOURCE_REMOVE;
                },
                ask->test);
        },
        give(std::make_unique<Ask>(Ask{this, attempt})));
}

// The main window's pixels as PNG at the picture path; with `painted`, only
// once the window shows more than one colour.
bool WindowSelfTest::save_main_picture(bool painted) {
    auto main = host_.main_window();
    if (!main) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(main->window));
    if (!gw) return false;
    const GObjectPtr<GdkPixbuf> pixels(
        gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)));
    // Asking for a painted window turns a plain one into a failure, which lets save_shot() retry.
    if (!pixels || (painted && one_colour(pixels.get()))) return false;
    // The first nullptr drops the error's details and the second ends the list of options, so
    // callers learn only whether the file was saved.
    return gdk_pixbuf_save(pixels.get(), shot_.c_str(), "png", nullptr, nullptr);
}

void WindowSelfTest::save_shot(int attempt) {
    // A loaded machine may paint the frame with the heading late: look again for up to 30 s.
    bool saved = save_main_picture(true);
    // 150 waits of 200 ms make the 30 s. A missing window or a failed write returns the same false
    // as an unpainted frame, so those are retried too.
    if (!saved && attempt < 150) {
        look_again_after(200, &WindowSelfTest::save_shot, attempt + 1);
        return;
    }
    // The last try accepts a single colour, so that a window that stayed blank still leaves a
    // picture to look at.
    if (!saved) saved = save_main_picture();
    std::printf("vexlo-selftest: heading=%s shot=%s\n", heading_.c_str(), saved ? "saved" : "failed");
    std::fflush(stdout);
    if (!saved) host_.set_status(1);
    if (!saved || video_folder_.empty()) {
        quit();
        return;
    }
    video();
}

// Opens the first item of the grid as a user does and reads the state of
// the viewer's own player once it plays; keeps the window's picture.
void WindowSelfTest::viewer() {
    auto main = host_.main_window();
    if (!main) {
        quit();
        return;
    }
    // The waits are bounded: about 60 s for a grid cell, 30 s for the player and 90 s for
    // playback, which a media error cuts short. The position, not the paused state, tells whether
    // it played, because the video is paused before the answer is built.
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
    ask_page(main->view, kViewer, [this](std::string answer) {
        std::printf("vexlo-selftest: viewer %s\n", answer.c_str());
        std::fflush(stdout);
        // Tied to the order and spacing of the script's answer: "door=yes duration=12.0
        // playing=true error=none" passes, while "no item in the grid" or an "error: ..." text
        // fails.
        if (!answer.starts_with("door=yes ") || answer.find(" playing=true ") == std::string::npos) host_.set_status(1);
        if (shot_.empty()) {
            quit();
            return;
        }
        // One more moment so the paused frame is painted.
        g_timeout_add(
            600,
            [](gpointer data) -> gboolean {
                auto* test = static_cast<WindowSelfTest*>(data);
                // A single attempt that accepts a plain picture, unlike save_shot(), which waits
                // for a painted one.
                const bool saved = test->save_main_picture();
                std::printf("vexlo-selftest: viewer shot=%s\n", saved ? "saved" : "failed");
                std::fflush(stdout);
                if (!saved) test->host_.set_status(1);
                test->quit();
                return G_SOURCE_REMOVE;
            },
            this);
    });
}

// Runs the script file in the main window and prints its answer, line by line.
void WindowSelfTest::script() {
    auto main = host_.main_window();
    std::ifstream in(script_, std::ios::binary);
    // These iterators read the buffer directly and do not set the stream's end or fail state, so
    // the test of the stream below still tells whether the file opened. An empty file runs as an
    // empty body.
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!main || !in) {
        std::printf("vexlo-selftest: script %s cannot be run\n", script_.c_str());
        std::fflush(stdout);
        host_.set_status(1);
        quit();
        return;
    }
    ask_page(main->view, body, [this](std::string answer) {
        std::size_t start = 0;
        // With "a\nb" (size 3) start goes 0, 2, 4 and two lines are printed. The <= lets an empty
        // answer print one empty line, and min turns a missing newline into the end of the text.
        while (start <= answer.size()) {
            const std::size_t end = std::min(answer.find('\n', start), answer.size());
            std::printf("vexlo-selftest: script %s\n", answer.substr(start, end - start).c_str());
            start = end + 1;
        }
        std::fflush(stdout);
        // Failure is known only by ask_page's prefix, so a script can also fail the run by
        // returning text that starts with it.
        if (answer.starts_with("error: ")) host_.set_status(1);
        quit();
    });
}

// Scans the folder through the page's message handler, then plays each
// of its videos in a muted element at the address the page uses for them.
void WindowSelfTest::video() {
    auto main = host_.main_window();
    if (!main) {
        quit();
        return;
    }
    std::size_t files = 0;
    std::error_code ec;
    // Counts the regular files directly in the folder, whatever their type, and the script waits
    // for that many videos. Two videos and a text file end in "2 of 3 videos stored". A folder
    // that cannot be opened counts as 0.
    for (const auto& entry : std::filesystem::directory_iterator(video_folder_, ec))
        files += entry.is_regular_file() ? 1 : 0;
    // The path goes in as a quoted JSON string, so quotes or backslashes in it do not break the
    // script.
    const std::string script =
        "const folder = " + json_string(video_folder_) + ", want = " + std::to_string(files) + ";" + R"js(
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
    ask_page(main->view, script, [this](std::string answer) {
        // One line per clip: its name and how it played.
        std::size_t start = 0;
        while (start <= answer.size()) {
            std::size_t end = std::min(answer.find('\n', start), answer.size());
            const std::string line = answer.substr(start, end - start);
            std::printf("vexlo-selftest: video %s\n", line.c_str());
            // The spaces matter: "a.mp4 canplay duration=3.0 playing=true" passes, but "a.mp4 no
            // canplay, readyState 1" has a comma after the word and fails. One bad clip fails the
            // run while the rest are still printed. An empty folder gives one empty line, which
            // fails as well.
            if (line.find(" canplay ") == std::string::npos || !line.ends_with(" playing=true")) host_.set_status(1);
            start = end + 1;
        }
        std::fflush(stdout);
        quit();
    });
}

}  // namespace vexlo::app::host
