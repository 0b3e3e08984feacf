// The main window's GTK menu bar, made from the menus the page's command
// registry hands over: titles with their Alt letters, groups between
// separators, check items, enabled states and accelerators; Edit's Cut and
// Paste act on the web view's focused text. A bar of the same structure is
// updated in place; any other one replaces it.
//
// Main thread only. The bar belongs to the window's box; this object only
// remembers its items.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app::host {

struct MenuItemModel {
    std::string id;    // a registry command; empty for a system item
    std::string role;  // "cut" or "paste" for the system's items
    std::string label;
    std::string shortcut;  // "CmdOrCtrl+Shift+Z", "F11"; empty for none
    bool enabled = true;
    std::optional<bool> checked;  // a check item when present
};
struct MenuModel {
    std::string title;  // "&File"
    std::vector<std::vector<MenuItemModel>> groups;
};
struct MenuItemChange {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<bool> checked;
};

// The page's menus and changes, as JSON text.
core::Result<std::vector<MenuModel>> parse_menus(std::string_view json);
core::Result<std::vector<MenuItemChange>> parse_changes(std::string_view json);

struct Accelerator {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};
// "CmdOrCtrl+," → Control and comma; none for a text GTK has no key for.
std::optional<Accelerator> accelerator(std::string_view shortcut);

class NativeMenuBar {
public:
    using Run = std::function<void(const std::string& id)>;
    using Edit = std::function<void(const std::string& role)>;

    // The bar goes first in `box`; its accelerators belong to `window`.
    NativeMenuBar(GtkWindow* window, GtkBox* box, Run run, Edit edit);
    ~NativeMenuBar();
    NativeMenuBar(const NativeMenuBar&) = delete;
    NativeMenuBar& operator=(const NativeMenuBar&) = delete;

    // Replaces the bar; on failure the bar shown before stays.
    core::Status build(const std::vector<MenuModel>& menus);
    // Changes items in place; fails, changing nothing, when one is not in the bar.
    core::Status update(const std::vector<MenuItemChange>& changes);

    // For the host's self-test.
    GtkWidget* bar() const { return bar_; }
    GtkWidget* item(const std::string& id) const;
    int builds() const { return builds_; }

private:
    struct Item {
        GtkWidget* widget = nullptr;
        gulong handler = 0;
        bool checkable = false;
        bool checked = false;
    };
    static void on_activate(GtkMenuItem* item, gpointer self);

    GtkWindow* window_;
    GtkBox* box_;
    Run run_;
    Edit edit_;
    GtkWidget* bar_ = nullptr;
    GtkAccelGroup* accels_ = nullptr;
    std::map<std::string, Item> items_;
    int builds_ = 0;
};

}  // namespace vexlo::app::host
