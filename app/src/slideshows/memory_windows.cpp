/*
 * Implements the window operations on plain data in memory: fixed monitors, a State for each
 * label, a log of changes and a list of operations told to fail. Public methods take mu_ and most
 * then go through find, which applies planned failures before it looks up the window. Changes made
 * through VEXLO_CHANGE alter the State and add a line to the log, so a caller can check both
 * afterwards with state and log.
 */
#include <algorithm>

#include <fmt/format.h>

#include "vexlo/app/shell/window_ops.hpp"

namespace vexlo::app {

namespace {

// The right and bottom edges are outside: a monitor at 0 that is 1920 wide holds x 1919 but not
// 1920. The sums are made in 64 bits so that they cannot overflow.
bool holds(const Monitor& m, WindowPosition p) {
    return p.x >= m.x && p.y >= m.y && std::int64_t(p.x) < std::int64_t(m.x) + m.width &&
           std::int64_t(p.y) < std::int64_t(m.y) + m.height;
}

}  // namespace

MemoryWindows::MemoryWindows(std::vector<Monitor> monitors, std::vector<std::string> labels)
    : monitors_(std::move(monitors)) {
    for (auto& label : labels) windows_.emplace(std::move(label), State{});
}

// The caller must hold mu_, and may use the returned pointer only while it does.
core::Result<MemoryWindows::State*> MemoryWindows::find(const std::string& label, const std::string& operation) {
    if (auto f = std::find(failing_.begin(), failing_.end(), operation); f != failing_.end()) {
        // One entry is used up per call, so planning the same failure twice makes two calls fail.
        // This happens even for an unknown label, as the window is looked up afterwards.
        failing_.erase(f);
        return core::fail(core::VexloError::invalid(operation + " failed"));
    }
    auto it = windows_.find(label);
    if (it == windows_.end()) return core::fail(core::VexloError::invalid("window not found"));
    return &it->second;
}

bool MemoryWindows::has_window(const std::string& label) {
    std::lock_guard lock(mu_);
    return windows_.contains(label);
}

core::Result<std::vector<Monitor>> MemoryWindows::monitors(const std::string& label) {
    std::lock_guard lock(mu_);
    if (auto w = find(label, "monitors"); !w) return core::fail(w.error());
    return monitors_;
}

core::Result<std::optional<Monitor>> MemoryWindows::primary_monitor(const std::string& label) {
    std::lock_guard lock(mu_);
    if (auto w = find(label, "primary_monitor"); !w) return core::fail(w.error());
    // The first monitor in the list stands for the primary one.
    if (monitors_.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitors_.front()};
}

core::Result<std::optional<Monitor>> MemoryWindows::current_monitor(const std::string& label) {
    std::lock_guard lock(mu_);
    auto w = find(label, "current_monitor");
    if (!w) return core::fail(w.error());
    // The window's top left corner alone decides, and the first match wins if monitors overlap. A
    // corner outside them all gives an empty optional, not an error.
    for (const Monitor& m : monitors_)
        if (holds(m, (*w)->position)) return std::optional<Monitor>{m};
    return std::optional<Monitor>{};
}

core::Result<WindowPosition> MemoryWindows::outer_position(const std::string& label) {
    std::lock_guard lock(mu_);
    auto w = find(label, "outer_position");
    if (!w) return core::fail(w.error());
    return (*w)->position;
}

core::Result<WindowSize> MemoryWindows::inner_size(const std::string& label) {
    std::lock_guard lock(mu_);
    auto w = find(label, "inner_size");
    if (!w) return core::fail(w.error());
    return (*w)->size;
}

core::Result<bool> MemoryWindows::is_maximized(const std::string& label) {
    std::lock_guard lock(mu_);
    auto w = find(label, "is_maximized");
    if (!w) return core::fail(w.error());
    return (*w)->maximized;
}

// One change: found, applied, and logged under its name.
#define VEXLO_CHANGE(NAME, TEXT, APPLY)           \
    std::lock_guard lock(mu_);                    \
    auto found = find(label, NAME);               \
    if (!found) return core::fail(found.error()); \
    State& w = **found;                           \
    APPLY;                                        \
    log_.push_back(TEXT);                         \
    return {};

// In this group a failed find returns before the change, so a failed call leaves neither a new
// state nor a log line.
core::Status MemoryWindows::maximize(const std::string& label){
    VEXLO_CHANGE("maximize", "maximize",
                 w.maximized = true)} core::Status MemoryWindows::unmaximize(const std::string& label){
    VEXLO_CHANGE("unmaximize", "unmaximize",
                 w.maximized = false)} core::Status MemoryWindows::set_outer_position(const std::string& label,
                                                                                      WindowPosition at){
    // The log holds the arguments, so a move to 80, 80 reads "move 80,80".
    VEXLO_CHANGE("set_outer_position", fmt::format("move {},{}", at.x, at.y),
                 w.position = at)} core::Status MemoryWindows::set_inner_size(const std::string& label,
                                                                              WindowSize size){
    VEXLO_CHANGE("set_inner_size", fmt::format("size {}x{}", size.width, size.height),
                 w.size = size)} core::Status MemoryWindows::set_full_screen(const std::string& label, bool on){
    VEXLO_CHANGE("set_full_screen", on ? "full screen on" : "full screen off",
                 w.full_screen = on)} core::Status MemoryWindows::set_decorations(const std::string& label, bool on){
    VEXLO_CHANGE("set_decorations", on ? "decorations on" : "decorations off",
                 w.decorated = on)} core::Status MemoryWindows::set_always_on_top(const std::string& label, bool on){
    VEXLO_CHANGE("set_always_on_top", on ? "on top" : "not on top", w.on_top = on)}
#undef VEXLO_CHANGE

// Nothing in State changes; the log line is the only trace.
core::Status MemoryWindows::print(const std::string& label) {
    std::lock_guard lock(mu_);
    auto found = find(label, "print");
    if (!found) return core::fail(found.error());
    log_.push_back("print");
    return {};
}

// Does not go through find, so it uses up no planned failure, and an unknown label gives a default
// State.
MemoryWindows::State MemoryWindows::state(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? State{} : it->second;
}

std::vector<std::string> MemoryWindows::log() {
    std::lock_guard lock(mu_);
    return log_;
}

// The name must be the one passed to find, such as "set_outer_position", not the text written to
// the log.
void MemoryWindows::fail_next(const std::string& operation) {
    std::lock_guard lock(mu_);
    failing_.push_back(operation);
}

}  // namespace vexlo::app
