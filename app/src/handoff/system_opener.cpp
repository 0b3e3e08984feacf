/*
 * Opens targets and reveals files through the Linux desktop, or only records the requests. Opening
 * waits for xdg-open and turns its exit status into an error. Revealing first asks the file
 * manager over D-Bus, then falls back to starting xdg-open on the folder without waiting for it.
 * Every target passes plain_target before it goes to xdg-open or into the recorder's list.
 * standard_system_opener chooses between the two kinds.
 */
#include "vexlo/app/handoff/system_opener.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "vexlo/core/process.hpp"

namespace vexlo::app {

namespace {

using core::VexloError;

// Bounds the wait in open only; the fallback of reveal does not wait for xdg-open at all.
constexpr auto kOpenerLimit = std::chrono::seconds(60);
// The caller is blocked for up to this long when a file manager does not reply, before the folder
// fallback starts.
constexpr int kDbusTimeoutMs = 3000;

// xdg-open takes no "--" and reads a leading "-" as an option: only absolute
// paths and links reach it.
core::Status plain_target(const std::string& target) {
    // The empty test must come first, since front() on an empty string is undefined.
    if (target.empty() || target.front() == '-')
        return core::fail(VexloError::invalid(fmt::format("xdg-open cannot be given \"{}\"", target)));
    return {};
}

// Reduces a program's error output to its final line: "a\nb\r\n" gives "b". Text without a line
// break comes back whole, and empty text stays empty.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto cut = text.find_last_of('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The file manager's own reveal, which selects the file; false when no file
// manager answers on the session bus.
bool show_items(const std::string& path) {
    // Without a session bus GIO would try to launch one; the folder is enough then.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    // One slot serves three GLib calls. GLib wants it null on entry, so each failing branch clears
    // it before leaving.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // GLib makes URIs only from absolute paths; a relative one fails here and leaves the work to
    // the fallback.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        g_object_unref(bus);
        return false;
    }
    // The "^as" format reads a null-terminated array and copies its strings, which is why the URI
    // can be freed right after the call. The floating variant is consumed by the call.
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Starts xdg-open on the target without waiting; GLib reaps it.
core::Status start_opener(const std::string& target) {
    if (auto ok = plain_target(target); !ok) return ok;
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* error = nullptr;
    // Only a failure to start is reported; how xdg-open ends later is not seen.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        // The message is copied before g_clear_error frees it.
        std::string text = error ? error->message : "xdg-open could not be started";
        g_clear_error(&error);
        return core::fail(VexloError::invalid(text));
    }
    return {};
}

}  // namespace

core::Status XdgSystemOpener::open(const std::string& target) const {
    if (auto ok = plain_target(target); !ok) return ok;
    auto ran = core::process::run({"xdg-open", target}, kOpenerLimit);
    if (!ran) return core::fail(VexloError::invalid(ran.error().text()));
    if (ran->timed_out) return core::fail(VexloError::invalid(fmt::format("xdg-open \"{}\" did not finish", target)));
    if (ran->exit_code != 0) {
        // Exit status 4 with "x\nno app\n" on the error output ends the message in "failed with
        // exit status 4: no app"; with no output it ends after the number.
        const std::string why = last_line(ran->err);
        return core::fail(VexloError::invalid(fmt::format("xdg-open \"{}\" failed with exit status {}{}", target,
                                                          ran->exit_code, why.empty() ? "" : ": " + why)));
    }
    return {};
}

core::Status XdgSystemOpener::reveal(const std::string& path) const {
    if (show_items(path)) return {};
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no folder part, so the name itself becomes the target.
    return start_opener(folder.empty() ? path : folder);
}

core::Status RecordingSystemOpener::keep(const char* what, const std::string& target) const {
    // The same refusal as the real opener, so a caller's checks are tested alike.
    if (auto ok = plain_target(target); !ok) return ok;
    {
        // The lock covers the list alone and is released before the line is written to stderr.
        std::lock_guard lock(mu_);
        calls_.push_back({what, target});
    }
    std::fprintf(stderr, "[hand-off] %s %s (recorded, nothing started)\n", what, target.c_str());
    return {};
}

core::Status RecordingSystemOpener::open(const std::string& target) const { return keep("open", target); }

core::Status RecordingSystemOpener::reveal(const std::string& path) const { return keep("reveal", path); }

std::vector<HandOff> RecordingSystemOpener::calls() const {
    // The list is copied under the lock, so later recordings do not touch what the caller holds.
    std::lock_guard lock(mu_);
    return calls_;
}

std::shared_ptr<SystemOpener> standard_system_opener(bool recording) {
    if (recording) return std::make_shared<RecordingSystemOpener>();
    return std::make_shared<XdgSystemOpener>();
}

core::Status show_in_folder_of(const SystemOpener& opener, const std::string& path) { return opener.reveal(path); }

}  // namespace vexlo::app
