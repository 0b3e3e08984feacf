// WindowOps: the window and monitor operations a host offers for one of its
// windows, named by label. Positions and sizes are physical pixels. Every
// failure is an Invalid error whose text is the host's own description.
//
// Thread safety: the desktop host's operations must be called on its main
// thread (where synchronous commands and the set-up hook run). MemoryWindows,
// the stand-in for hosts without real windows, is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Monitor&) const = default;
};

struct WindowPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const WindowPosition&) const = default;
};

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WindowSize&) const = default;
};

class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual bool has_window(const std::string& label) = 0;
    virtual core::Result<std::vector<Monitor>> monitors(const std::string& label) = 0;
    // None when the host cannot tell.
    virtual core::Result<std::optional<Monitor>> primary_monitor(const std::string& label) = 0;
    virtual core::Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;
    virtual core::Result<WindowPosition> outer_position(const std::string& label) = 0;
    virtual core::Result<WindowSize> inner_size(const std::string& label) = 0;
    virtual core::Result<bool> is_maximized(const std::string& label) = 0;
    virtual core::Status maximize(const std::string& label) = 0;
    virtual core::Status unmaximize(const std::string& label) = 0;
    virtual core::Status set_outer_position(const std::string& label, WindowPosition at) = 0;
    virtual core::Status set_inner_size(const std::string& label, WindowSize size) = 0;
    virtual core::Status set_full_screen(const std::string& label, bool on) = 0;
    virtual core::Status set_decorations(const std::string& label, bool on) = 0;
    virtual core::Status set_always_on_top(const std::string& label, bool on) = 0;
    // Asks the window's web view to bring up the print dialog for its page.
    virtual core::Status print(const std::string& label) = 0;
};

// Windows kept in memory over a fixed set of monitors, the first primary: for
// the test host, which has no windows of its own, and for tests. A window is
// on the monitor that holds its position; changes are recorded in `log`.
class MemoryWindows final : public WindowOps {
public:
    struct State {
        WindowPosition position{100, 100};
        WindowSize size{1200, 800};
        bool maximized = false;
        bool full_screen = false;
        bool decorated = true;
        bool on_top = false;
    };

    explicit MemoryWindows(std::vector<Monitor> monitors, std::vector<std::string> labels = {"main"});

    bool has_window(const std::string& label) override;
    core::Result<std::vector<Monitor>> monitors(const std::string& label) override;
    core::Result<std::optional<Monitor>> primary_monitor(const std::string& label) override;
    core::Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
    core::Result<WindowPosition> outer_position(const std::string& label) override;
    core::Result<WindowSize> inner_size(const std::string& label) override;
    core::Result<bool> is_maximized(const std::string& label) override;
    core::Status maximize(const std::string& label) override;
    core::Status unmaximize(const std::string& label) override;
    core::Status set_outer_position(const std::string& label, WindowPosition at) override;
    core::Status set_inner_size(const std::string& label, WindowSize size) override;
    core::Status set_full_screen(const std::string& label, bool on) override;
    core::Status set_decorations(const std::string& label, bool on) override;
    core::Status set_always_on_top(const std::string& label, bool on) override;
    core::Status print(const std::string& label) override;

    State state(const std::string& label);
    std::vector<std::string> log();
    // The next call of that operation ("outer_position", "set_outer_position", ...) fails once.
    void fail_next(const std::string& operation);

private:
    core::Result<State*> find(const std::string& label, const std::string& operation);

    std::mutex mu_;
    std::vector<Monitor> monitors_;
    std::map<std::string, State> windows_;
    std::vector<std::string> log_;
    std::vector<std::string> failing_;
};

}  // namespace vexlo::app
