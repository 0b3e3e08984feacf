#include "gtk_instance.hpp"

#include <cstdio>

namespace vexlo::app::host {

PrimaryInstance::Claim PrimaryInstance::claim(const std::filesystem::path& data_folder,
                                              std::optional<PrimaryInstance>& out) {
    const std::string id = instance::application_id(data_folder, instance::usual_data_folder());
    GObjectPtr<GtkApplication> app(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* raw = nullptr;
    // Without a session bus this registers a local application that owns no
    // name: the lock below is then the only guard.
    if (!g_application_register(G_APPLICATION(app.get()), nullptr, &raw)) {
        const GErrorPtr error(raw);
        std::fprintf(stderr, "[shell] the session bus does not take this start: %s\n", error ? error->message : "");
    } else if (g_application_get_is_remote(G_APPLICATION(app.get()))) {
        // Running a remote application activates the first one, waits until
        // the bus has the message, and lets go of the bus again.
        g_application_run(G_APPLICATION(app.get()), 0, nullptr);
        return Claim::HandedOver;
    }
    auto lock = instance::LibraryLock::take(data_folder);
    if (lock && !*lock) return Claim::Refused;
    // A lock that cannot be made is no reason to stay closed: the set-up
    // reports what is wrong with the data folder.
    if (!lock) std::fprintf(stderr, "[shell] the library lock cannot be taken: %s\n", lock.error().log_form().c_str());
    out.emplace(PrimaryInstance(std::move(app), lock ? std::move(*lock) : std::nullopt));
    return Claim::Primary;
}

void PrimaryInstance::on_second_start(std::function<void()> bring_forward) {
    if (handler_) g_signal_handler_disconnect(app_.get(), handler_);
    forward_ = std::make_unique<std::function<void()>>(std::move(bring_forward));
    handler_ = g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                                    try {
                                        (*static_cast<std::function<void()>*>(data))();
                                    } catch (...) {
                                        std::fprintf(stderr, "[shell] the window could not be brought forward\n");
                                    }
                                }),
                                forward_.get());
}

PrimaryInstance::~PrimaryInstance() {
    if (app_ && handler_) g_signal_handler_disconnect(app_.get(), handler_);
}

void tell_already_running(bool self_test) {
    const std::string text(instance::kAlreadyRunning);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Vexlo");
    if (self_test)
        g_signal_connect(box, "map-event", G_CALLBACK(+[](GtkWidget* shown, GdkEvent*, gpointer) -> gboolean {
                             std::printf("vexlo-selftest: refused with a message box\n");
                             std::fflush(stdout);
                             gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CLOSE);
                             return FALSE;
                         }),
                         nullptr);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace vexlo::app::host
