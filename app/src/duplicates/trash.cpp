/*
 * Moves a file to the Trash through GIO. The call blocks until GIO answers, and a refusal comes
 * back as an I/O error carrying GIO's message.
 */
#include "trash.hpp"

#include <gio/gio.h>

#include <memory>

namespace vexlo::app::trash {

core::Status move_to_trash(const std::string& path) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), &g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    std::string why = error ? error->message : "the Trash refused the file";
    if (error) g_error_free(error);
    return core::fail(core::VexloError::io(why));
}

}  // namespace vexlo::app::trash
