// The desktop host's claim on its library: a GtkApplication whose unique
// name on the session bus belongs to the running Vexlo of that library, and
// the library's lock file. A second start hands over to the first (which
// brings its window forward) and ends; where the bus cannot be reached, the
// lock alone refuses the second start with a sentence.
//
// Main thread only, after GTK is initialised.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glib_holders.hpp"
#include "vexlo/app/shell/single_instance.hpp"

namespace vexlo::app::host {

class PrimaryInstance {
public:
    enum class Claim { Primary, HandedOver, Refused };

    // Claims the library of the data folder; Primary keeps the claim in
    // `out` until it goes.
    static Claim claim(const std::filesystem::path& data_folder, std::optional<PrimaryInstance>& out);

    // What runs when a second start hands over: on the main loop.
    void on_second_start(std::function<void()> bring_forward);

    PrimaryInstance(PrimaryInstance&&) noexcept = default;
    PrimaryInstance& operator=(PrimaryInstance&&) noexcept = default;
    ~PrimaryInstance();

private:
    PrimaryInstance(GObjectPtr<GtkApplication> app, std::optional<instance::LibraryLock> lock)
        : app_(std::move(app)), lock_(std::move(lock)) {}

    GObjectPtr<GtkApplication> app_;
    std::optional<instance::LibraryLock> lock_;
    std::unique_ptr<std::function<void()>> forward_;
    gulong handler_ = 0;
};

// Tells the user that the library is open in another Vexlo: on standard
// error, and in a message box. `self_test` closes the box once it is shown.
void tell_already_running(bool self_test);

}  // namespace vexlo::app::host
