/*
 * Turns a JSON description of menus into a GTK menu bar and reports a chosen item as a command id
 * or an edit role. The parse functions check the shape of the text and yield plain models; build()
 * assembles a bar from them aside and swaps it in once it is complete, and update() changes the
 * live widgets in place. Each item widget carries its id or its role as object data, which
 * on_activate() reads to pick the callback. The widget pointers in items_ are borrowed from the
 * bar, and bar_ turns null by itself when GTK destroys the bar with its window.
 */
#include "gtk_menu_bar.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace vexlo::app::host {

namespace {

using core::VexloError;
using nlohmann::json;

// An item widget gets one of these two keys: the role for cut and paste, the id for the rest. The
// text behind it is a g_strdup copy that g_free releases with the widget.
constexpr const char* kIdKey = "vexlo-command";
constexpr const char* kRoleKey = "vexlo-role";

VexloError malformed(const std::string& what) { return VexloError::invalid("the menus are not in shape: " + what); }

// The parser runs with exceptions off, so broken JSON comes back as a discarded value and leaves
// here as nullopt.
std::optional<json> parsed(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// A missing key and a value of another type fail alike, with the key named in the error.
core::Result<std::string> text_of(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return core::fail(malformed(std::string(key) + " is not a text"));
    return it->get<std::string>();
}

core::Result<MenuItemModel> item_of(const json& j) {
    if (!j.is_object()) return core::fail(malformed("an item is not an object"));
    MenuItemModel item;
    // A role settles the item: id, label and enabled are neither read nor required, so {"role":
    // "cut"} is complete, and the id stays empty.
    if (j.contains("role")) {
        auto role = text_of(j, "role");
        if (!role || (*role != "cut" && *role != "paste")) return core::fail(malformed("an unknown system item"));
        item.role = *role;
        return item;
    }
    auto id = text_of(j, "id");
    if (!id || id->empty()) return core::fail(malformed("an item has no id"));
    auto label = text_of(j, "label");
    if (!label) return core::fail(label.error());
    item.id = *id;
    item.label = *label;
    if (j.contains("shortcut")) {
        auto shortcut = text_of(j, "shortcut");
        if (!shortcut) return core::fail(shortcut.error());
        item.shortcut = *shortcut;
    }
    // Unlike shortcut and checked, enabled may not be left out.
    const auto enabled = j.find("enabled");
    if (enabled == j.end() || !enabled->is_boolean()) return core::fail(malformed("enabled is not a boolean"));
    item.enabled = enabled->get<bool>();
    // An absent checked means a plain item, while false means a check item that is off; build()
    // makes different widgets for the two, so the optional must stay empty here. A null is refused
    // like any other value that is not a boolean.
    if (const auto checked = j.find("checked"); checked != j.end()) {
        if (!checked->is_boolean()) return core::fail(malformed("checked is not a boolean"));
        item.checked = checked->get<bool>();
    }
    return item;
}

// "&File" → "_File": the letter after "&" opens the menu with Alt; a title
// without "&" has no letter.
std::string mnemonic(std::string_view title) {
    std::string out;
    // GTK reads a single underscore as the mnemonic mark, so a literal one is doubled, and "&&"
    // stands for a plain "&". "A_B && &C" becomes "A__B & _C"; an "&" at the very end is kept as
    // it is.
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (title[i] == '_') {
            out += "__";
        } else if (title[i] == '&' && i + 1 < title.size()) {
            out += title[i + 1] == '&' ? "&" : "_";
            if (title[i + 1] == '&') ++i;
        } else {
            out += title[i];
        }
    }
    return out;
}

void set_checked(GtkWidget* widget, gulong handler, bool on) {
    // Setting the state activates the item: the page is not told.
    g_signal_handler_block(widget, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), on);
    g_signal_handler_unblock(widget, handler);
}

}  // namespace

// The first flaw fails the whole text, so a caller does not get half the menus. Empty lists pass
// at each level, and an id used twice passes too: build() is what refuses it.
core::Result<std::vector<MenuModel>> parse_menus(std::string_view text) {
    const auto j = parsed(text);
    if (!j || !j->is_array()) return core::fail(malformed("not a list of menus"));
    std::vector<MenuModel> out;
    for (const json& m : *j) {
        if (!m.is_object()) return core::fail(malformed("a menu is not an object"));
        auto title = text_of(m, "title");
        if (!title || title->empty()) return core::fail(malformed("a menu has no title"));
        const auto groups = m.find("groups");
        if (groups == m.end() || !groups->is_array()) return core::fail(malformed("a menu has no groups"));
        MenuModel menu{*title, {}};
        for (const json& g : *groups) {
            if (!g.is_array()) return core::fail(malformed("a group is not a list"));
            auto& group = menu.groups.emplace_back();
            for (const json& i : g) {
                auto item = item_of(i);
                if (!item) return core::fail(item.error());
                group.push_back(std::move(*item));
            }
        }
        out.push_back(std::move(menu));
    }
    return out;
}

// A change goes through the same check as a menu item, so it must bring label and enabled even if
// just one of them is new. A shortcut is checked but then dropped, and an entry with a role is
// refused because its id is empty.
core::Result<std::vector<MenuItemChange>> parse_changes(std::string_view text) {
    const auto j = parsed(text);
    if (!j || !j->is_array()) return core::fail(malformed("not a list of changes"));
    std::vector<MenuItemChange> out;
    for (const json& c : *j) {
        auto item = item_of(c);
        if (!item || item->id.empty()) return core::fail(item ? malformed("a change has no id") : item.error());
        out.push_back({item->id, item->label, item->enabled, item->checked});
    }
    return out;
}

std::optional<Accelerator> accelerator(std::string_view shortcut) {
    std::vector<std::string> parts;
    // Empty parts are kept, since they tell a plus key from a separator: "CmdOrCtrl++" splits into
    // "CmdOrCtrl", "" and "", the last of which is taken as the key below.
    for (std::size_t at = 0;;) {
        const std::size_t plus = shortcut.find('+', at);
        parts.emplace_back(shortcut.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    std::string key = parts.back();
    parts.pop_back();
    // "CmdOrCtrl++": the key is "+" itself.
    if (key.empty() && !parts.empty() && parts.back().empty()) {
        parts.pop_back();
        key = "+";
    }
    // An empty text ends here, and so does "Ctrl+": its last part is empty but the one before it
    // is not, so it does not count as the plus key.
    if (key.empty()) return std::nullopt;
    Accelerator a;
    for (std::string p : parts) {
        // Modifier names match in either case; the names of longer keys further down do not.
        for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (p == "cmdorctrl" || p == "ctrl")
            a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
        else if (p == "shift")
            a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
        else if (p == "alt")
            a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
        else
            return std::nullopt;  // "Cmd" names a key this system has not
    }
    // A single letter is looked up in lower case, so "Ctrl+P" means Ctrl and p; Shift has to be
    // named as a modifier. The size is in bytes, so a letter outside ASCII takes the name lookup
    // instead.
    if (key.size() == 1) {
        a.key = gdk_unicode_to_keyval(guint32(std::tolower(static_cast<unsigned char>(key[0]))));
    } else {
        // The name must be spelled as GDK spells it, such as "Return" or "F5"; an unknown one
        // yields VoidSymbol, which the check below refuses.
        a.key = gdk_keyval_from_name(key.c_str());
    }
    if (a.key == 0 || a.key == GDK_KEY_VoidSymbol || !gtk_accelerator_valid(a.key, a.mods)) return std::nullopt;
    return a;
}

// Window and box are borrowed without a reference, so both must be alive whenever build() is
// called.
NativeMenuBar::NativeMenuBar(GtkWindow* window, GtkBox* box, Run run, Edit edit)
    : window_(window), box_(box), run_(std::move(run)), edit_(std::move(edit)) {}

NativeMenuBar::~NativeMenuBar() {
    // The bar may outlive this object inside its window: its items then run nothing.
    if (bar_) {
        for (auto& [id, item] : items_) g_signal_handler_disconnect(item.widget, item.handler);
        // GLib holds the address of the bar_ member; left registered, it would write null into
        // this object's freed memory when the bar goes.
        g_object_remove_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
    }
    if (accels_) g_object_unref(accels_);
}

core::Status NativeMenuBar::build(const std::vector<MenuModel>& menus) {
    GtkWidget* bar = gtk_menu_bar_new();
    // A new widget has a floating reference. Sinking it gives this function a reference of its
    // own, which holds the bar until the box takes it or give_up() destroys it.
    g_object_ref_sink(bar);
    GtkAccelGroup* accels = gtk_accel_group_new();
    std::map<std::string, Item> items;
    // Failure touches just the new bar and the new group, so the old menus stay in the window and
    // keep working.
    const auto give_up = [&](VexloError error) {
        gtk_widget_destroy(bar);
        g_object_unref(bar);
        g_object_unref(accels);
        return core::fail(std::move(error));
    };
    for (const MenuModel& menu : menus) {
        GtkWidget* title = gtk_menu_item_new_with_mnemonic(mnemonic(menu.title).c_str());
        GtkWidget* list = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(list), accels);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), list);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
        for (std::size_t g = 0; g < menu.groups.size(); ++g) {
            // Separators stand between groups, so three groups get two of them.
            if (g > 0) gtk_menu_shell_append(GTK_MENU_SHELL(list), gtk_separator_menu_item_new());
            for (const MenuItemModel& m : menu.groups[g]) {
                GtkWidget* widget = nullptr;
                std::string shortcut = m.shortcut;
                if (!m.role.empty()) {
                    widget = gtk_menu_item_new_with_mnemonic(m.role == "cut" ? "Cu_t" : "_Paste");
                    shortcut = m.role == "cut" ? "Ctrl+X" : "Ctrl+V";
                    g_object_set_data_full(G_OBJECT(widget), kRoleKey, g_strdup(m.role.c_str()), g_free);
                } else {
                    // Ids must be unique across all menus together, as one map holds them. The
                    // test comes before the widget is made, so giving up leaves no widget outside
                    // the bar.
                    if (items.count(m.id)) return give_up(malformed("the item " + m.id + " is there twice"));
                    widget = m.checked ? gtk_check_menu_item_new_with_label(m.label.c_str())
                                       : gtk_menu_item_new_with_label(m.label.c_str());
                    // The first state is set before the signal is connected below; the other way
                    // round, building a ticked item would run its command.
                    if (m.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *m.checked);
                    gtk_widget_set_sensitive(widget, m.enabled);
                    g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(m.id.c_str()), g_free);
                }
                if (!shortcut.empty()) {
                    // A shortcut GTK cannot take still works as the page's key press.
                    if (auto a = accelerator(shortcut))
                        gtk_widget_add_accelerator(widget, "activate", accels, a->key, a->mods, GTK_ACCEL_VISIBLE);
                }
                // The handler id is kept for set_checked(), which blocks this one connection while
                // it changes the tick.
                const gulong handler =
                    g_signal_connect(widget, "activate", G_CALLBACK(&NativeMenuBar::on_activate), this);
                if (m.role.empty())
                    items[m.id] = Item{widget, handler, m.checked.has_value(), m.checked.value_or(false)};
                gtk_menu_shell_append(GTK_MENU_SHELL(list), widget);
            }
        }
    }
    // From here on nothing can fail, so the old bar may go. bar_ is null on the first build and
    // after GTK has destroyed the bar.
    if (bar_) {
        g_object_remove_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
        gtk_widget_destroy(bar_);
    }
    if (accels_) {
        gtk_window_remove_accel_group(window_, accels_);
        g_object_unref(accels_);
    }
    // The reference from gtk_accel_group_new passes to the member; the next successful build or
    // the destructor lets go of it.
    accels_ = accels;
    gtk_window_add_accel_group(window_, accels_);
    // Packing adds the bar after the children already packed, so it is then moved to the front.
    gtk_box_pack_start(box_, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(box_, bar, 0);
    gtk_widget_show_all(bar);
    bar_ = bar;
    g_object_add_weak_pointer(G_OBJECT(bar_), reinterpret_cast<gpointer*>(&bar_));
    g_object_unref(bar);  // the box holds it now
    items_ = std::move(items);
    ++builds_;
    return {};
}

// The first loop checks every change before the second applies one: if the second of two ids is
// unknown, the first item keeps its old label too. An id listed twice is accepted, and its later
// change wins.
core::Status NativeMenuBar::update(const std::vector<MenuItemChange>& changes) {
    for (const MenuItemChange& c : changes) {
        const auto it = items_.find(c.id);
        if (!bar_ || it == items_.end()) return core::fail(VexloError::not_found("the menu item " + c.id));
        // Whether an item can be ticked is fixed by its widget type, so a change may not add or
        // omit checked; that takes a new build().
        if (c.checked.has_value() != it->second.checkable)
            return core::fail(VexloError::invalid("the menu item " + c.id + " changed its kind"));
    }
    for (const MenuItemChange& c : changes) {
        Item& item = items_.at(c.id);
        if (c.label != gtk_menu_item_get_label(GTK_MENU_ITEM(item.widget)))
            gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), c.label.c_str());
        gtk_widget_set_sensitive(item.widget, c.enabled);
        // item.checked is the last state told by build() or update(), and on_activate() puts the
        // tick back to it after a click.
        if (c.checked && *c.checked != item.checked) {
            item.checked = *c.checked;
            set_checked(item.widget, item.handler, item.checked);
        }
    }
    return {};
}

// Null for an unknown id. The widget is borrowed, and the next successful build() destroys it.
GtkWidget* NativeMenuBar::item(const std::string& id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.widget;
}

void NativeMenuBar::on_activate(GtkMenuItem* widget, gpointer data) {
    auto* self = static_cast<NativeMenuBar*>(data);
    // The caller is GTK's C code, so no exception may leave this function.
    try {
        if (const auto* role = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kRoleKey))) {
            self->edit_(role);
            return;
        }
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kIdKey));
        if (!id) return;
        const std::string command(id);
        // GTK has already turned the check; it shows the command's own state
        // once the page says what that is.
        if (auto it = self->items_.find(command); it != self->items_.end() && it->second.checkable)
            set_checked(it->second.widget, it->second.handler, it->second.checked);
        // A click on an unticked item therefore sends the command with the tick off again; the
        // tick appears once update() brings checked as true.
        self->run_(command);
    } catch (...) {
        std::fprintf(stderr, "[shell] the menu item could not run\n");
    }
}

}  // namespace vexlo::app::host
