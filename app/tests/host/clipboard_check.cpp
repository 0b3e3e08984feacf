// Under a real X display (xvfb-run): copies one picture as an image and one
// file as a photo the way copy_to_clipboard does, from a worker thread onto
// the GTK clipboard, and asks xclip, another X client, which targets the
// clipboard offers. Exit status 0 when both offer what they should.
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "glib_holders.hpp"
#include "gtk_pasteboard.hpp"
#include "vexlo/app/handoff/clipboard.hpp"
#include "vexlo/image/picture.hpp"
#include "vexlo/image/thumbs.hpp"

namespace {

using vexlo::app::clipboard::Form;

// Returns xclip's answer for TARGETS, one target name per line, or an empty string when xclip
// cannot be started. An empty list offers nothing, so the checks in main then end in FAIL.
std::string targets() {
    gchar* argv[] = {const_cast<gchar*>("xclip"),
                     const_cast<gchar*>("-selection"),
                     const_cast<gchar*>("clipboard"),
                     const_cast<gchar*>("-t"),
                     const_cast<gchar*>("TARGETS"),
                     const_cast<gchar*>("-o"),
                     nullptr};
    GPid pid = 0;
    gint out_fd = -1;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would not leave the child for g_child_watch_add to
    // wait on, and its callback is what ends the loop below.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, &error)) {
        std::fprintf(stderr, "xclip: %s\n", error->message);
        return {};
    }
    bool ended = false;
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer e) {
            *static_cast<bool*>(e) = true;
            g_spawn_close_pid(p);
        },
        &ended);
    // The clipboard's owner is this process: serve xclip's requests meanwhile.
    while (!ended) g_main_context_iteration(nullptr, TRUE);
    std::string text;
    char buf[4096];
    // The read ends at 0, once xclip has exited and its end of the pipe is closed. An error (-1)
    // also ends it and keeps what came before.
    for (ssize_t n; (n = ::read(out_fd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(out_fd);
    return text;
}

// Runs the copy on a worker, as the command does, while the main loop turns.
vexlo::core::Status copy_from_worker(vexlo::app::host::GtkPasteboard& board, Form form, const std::string& file) {
    vexlo::core::Status result;
    bool finished = false;
    // The jthread joins as it leaves the scope, so the locals it captures by reference outlive the
    // worker.
    std::jthread worker([&] {
        result = vexlo::app::clipboard::copy(board, form, {file});
        // g_idle_add may be called from another thread, and its callback runs in the main loop. So
        // finished is touched by the main thread alone and needs no atomic, and result is complete
        // before the callback is queued.
        g_idle_add(
            [](gpointer f) {
                *static_cast<bool*>(f) = true;
                return G_SOURCE_REMOVE;
            },
            &finished);
    });
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    return result;
}

// The newline in the search ties the match to the end of a line: "image/png" is not found in
// "image/png-x". The start of the line is not tied.
bool offers(const std::string& list, const char* target) {
    return list.find(std::string(target) + "\n") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    // gtk_init_check returns false where gtk_init would end the process, so a missing display
    // gives status 2, apart from the 1 of a failed check.
    if (argc < 2 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: clipboard-check WORK_FOLDER (with a display)\n");
        return 2;
    }
    const std::string file = std::string(argv[1]) + "/photo.jpg";
    // 40 x 30 pixels of 3 bytes make 3600 bytes, all 90: a plain grey picture.
    vexlo::image::Picture pic{40, 30, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(40 * 30 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 85);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!jpeg || !f) return 2;
    std::fwrite(jpeg->data(), 1, jpeg->size(), f);
    std::fclose(f);

    // copy runs on the worker, so the board is given a way to hand its tasks to the main loop,
    // which copy_from_worker keeps turning.
    vexlo::app::host::GtkPasteboard board(
        [](std::function<void()> task) { vexlo::app::host::invoke_on_main(std::move(task)); });
    // A wrong target list sets fail and the run goes on, so the later lists are still printed; a
    // copy that fails ends the run at once.
    int fail = 0;
    if (auto st = copy_from_worker(board, Form::Image, file); !st) {
        std::fprintf(stderr, "image copy: %s\n", st.error().log_form().c_str());
        return 1;
    }
    const std::string image = targets();
    std::printf("image targets:\n%s", image.c_str());
    // An image copy must not offer a file list, or a paste could take the file instead of the
    // picture.
    if (!offers(image, "image/png") || offers(image, "text/uri-list")) fail = 1;
    if (auto st = copy_from_worker(board, Form::Photo, file); !st) return 1;
    const std::string photo = targets();
    std::printf("photo targets:\n%s", photo.c_str());
    // A photo has to serve both file managers, through the two file lists, and programs that paste
    // pictures.
    for (const char* t : {"text/uri-list", "x-special/gnome-copied-files", "image/png"})
        if (!offers(photo, t)) fail = 1;
    if (auto st = copy_from_worker(board, Form::Paths, file); !st) return 1;
    const std::string paths = targets();
    std::printf("paths targets:\n%s", paths.c_str());
    if (!offers(paths, "UTF8_STRING")) fail = 1;
    std::printf("%s\n", fail ? "FAIL" : "PASS");
    return fail;
}
