/*
 * Offers files, a picture or text on the desktop clipboard and renders a form only when some
 * program asks for it. write() queues write_on_main() for the main thread and blocks until its
 * status comes back. write_on_main() announces the forms the content has and leaves a heap copy
 * with the clipboard; serve() reads that copy at each request, until let_go() gives it up.
 */
#include "gtk_pasteboard.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "glib_holders.hpp"

namespace vexlo::app::host {

namespace {

// The number registered with a target comes back to serve() as `info`, so write_on_main() and
// serve() must agree on these values.
enum Info : guint { kUriList = 1, kGnomeFiles, kPng, kText };

std::string uri_of(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto& c = *static_cast<const clipboard::Content*>(owner);
    switch (info) {
        case kUriList: {
            // CR LF ends each URI, the last one too, as text/uri-list wants. The 8 passed below is
            // the bits per unit, so the data goes out as plain bytes.
            std::string list;
            for (const auto& f : c.files) list += uri_of(f) + "\r\n";
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(list.data()), int(list.size()));
            break;
        }
        case kGnomeFiles: {
            std::string list = "copy";
            for (const auto& f : c.files) list += "\n" + uri_of(f);
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(list.data()), int(list.size()));
            break;
        }
        case kPng:
            if (c.png)
                gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, c.png->data(), int(c.png->size()));
            break;
        case kText:
            if (c.text) gtk_selection_data_set_text(data, c.text->c_str(), int(c.text->size()));
            break;
        default: break;
    }
}

void let_go(GtkClipboard*, gpointer owner) { drop<clipboard::Content>(owner); }

}  // namespace

core::Status GtkPasteboard::write_on_main(const clipboard::Content& content) {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    if (!content.files.empty()) {
        gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
        gtk_target_list_add(list, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, kGnomeFiles);
    }
    if (content.png) gtk_target_list_add(list, gdk_atom_intern_static_string("image/png"), 0, kPng);
    if (content.text) gtk_target_list_add_text_targets(list, kText);
    // Stays 0 for content with no files, picture or text: the clipboard is then left alone and the
    // write fails.
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    auto owner = std::make_unique<clipboard::Content>(content);
    const gboolean taken = n > 0 && gtk_clipboard_set_with_data(board, targets, guint(n), serve, let_go, owner.get());
    gtk_target_table_free(targets, n);
    // Taken, the clipboard owns the copy until let_go; refused, it never held it.
    if (taken) owner.release();
    if (!taken) {
        if (n > 0) gtk_clipboard_clear(board);
        const char* what = !content.files.empty() ? "The clipboard did not take the files."
                           : content.png          ? "The clipboard did not take the picture."
                                                  : "The clipboard did not take the text.";
        return core::fail(core::VexloError::invalid(what));
    }
    // A clipboard manager may keep it after Vexlo quits.
    gtk_clipboard_set_can_store(board, nullptr, 0);
    return {};
}

core::Status GtkPasteboard::write(const clipboard::Content& content) {
    // std::function needs a copyable callable and a promise can only be moved, so the lambda
    // shares it through a pointer.
    auto done = std::make_shared<std::promise<core::Status>>();
    auto answer = done->get_future();
    post_([done, content] { done->set_value(write_on_main(content)); });
    try {
        return answer.get();
    } catch (const std::future_error& e) {
        // The main loop ended before it ran the write.
        return core::fail(core::VexloError::invalid(e.what()));
    }
}

}  // namespace vexlo::app::host
