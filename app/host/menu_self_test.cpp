/*
 * Drives the real menu bar and the page behind it through a fixed chain of steps, printing what it
 * sees and ending with PASS or FAIL and a call to `done`. A shared Run carries the parameters and
 * the verdict; each step starts the next one from a page answer or a timer, so the main loop keeps
 * running in between. The order matters: the first step loads a library, whose bar the later steps
 * use. A failed check is noted and the chain goes on, but without a menu bar, or without the
 * library's bar, it ends early.
 */
#include "menu_self_test.hpp"

#include <gdk/gdk.h>

#include <cstdio>
#include <memory>

#include "glib_holders.hpp"
#include "page_script.hpp"
#include "vexlo/app/shell/dispatcher.hpp"

namespace vexlo::app::host {

namespace {

using Then = std::function<void(bool)>;

// Put before each script that ask() sends. An empty reply to `call` becomes null, because
// JSON.parse would throw on it.
constexpr const char* kPost = R"js(
const post = (m) => window.webkit.messageHandlers.vexlo.postMessage(m);
const call = async (cmd, args) => { const t = await post({ kind: 'invoke', cmd, args }); return t ? JSON.parse(t) : null; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const askOpen = () => document.querySelector('[role="dialog"][aria-label="Ask Vexlo"].open') !== null;
)js";

// Flushed per line, since stdout is buffered when it goes to a pipe: whoever waits for "Edit open"
// must see it while the menu is still open.
void say(const std::string& line) {
    std::printf("vexlo-selftest: menu %s\n", line.c_str());
    std::fflush(stdout);
}

// Asks `ready` every 100 ms until it answers true, 20 s at most.
void poll(std::function<bool()> ready, Then then, int tries = 200) {
    // The first look happens at once, without a delay. `ready` is asked again for the final
    // answer, so it must be cheap and free of side effects.
    if (ready() || tries <= 0) {
        then(ready());
        return;
    }
    struct Again {
        std::function<bool()> ready;
        Then then;
        int tries;
    };
    // Each round is a new one-shot timer that owns the state, and it is moved on to the next
    // round. Waiting in a loop here would stop the very events that `ready` is waiting for.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto again = take<Again>(data);
            poll(std::move(again->ready), std::move(again->then), again->tries - 1);
            return G_SOURCE_REMOVE;
        },
        give(std::make_unique<Again>(Again{std::move(ready), std::move(then), tries})));
}

// Runs `next` once from the main loop; the timer owns it until then.
void after(int ms, std::function<void()> next) {
    g_timeout_add(
        guint(ms),
        [](gpointer data) -> gboolean {
            (*take<std::function<void()>>(data))();
            return G_SOURCE_REMOVE;
        },
        give(std::make_unique<std::function<void()>>(std::move(next))));
}

// A mnemonic label as it reads: "Cu_t" is "Cut".
std::string plain(const char* label) {
    std::string out;
    // In a doubled underscore the first is kept and the second dropped, so "a__b" reads "a_b". A
    // null label gives an empty text.
    for (const char* c = label ? label : ""; *c; ++c) {
        if (*c == '_' && c[1] != '_') continue;
        out += *c;
    }
    return out;
}

// The item's shortcut as GTK would show it, empty when it has none. It is looked up from the
// closures connected to the widget, so it shows what is really bound and not what the menu model
// asked for.
std::string accelerator_text(GtkWidget* item) {
    std::string out;
    // The list is ours to free, the closures in it are not.
    const std::unique_ptr<GList, Freer<g_list_free>> closures(gtk_widget_list_accel_closures(item));
    for (GList* l = closures.get(); l && out.empty(); l = l->next) {
        auto* closure = static_cast<GClosure*>(l->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        if (!group) continue;
        // An accelerator group can be searched only by a test on its entries; the entry with this
        // very closure holds the key and modifiers.
        GtkAccelKey* key = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* c, gpointer wanted) -> gboolean { return c == wanted; }, closure);
        if (!key) continue;
        const GFreePtr<char> text(gtk_accelerator_get_label(key->accel_key, key->accel_mods));
        if (text) out = text.get();
    }
    return out;
}

// "Edit: Cut Ctrl+X, Paste Ctrl+V | Undo Ctrl+Z (off), …"; check items start "[x] " or "[ ] ".
std::string describe(GtkWidget* title) {
    std::string out = plain(gtk_menu_item_get_label(GTK_MENU_ITEM(title))) + ":";
    GtkWidget* list = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
    const std::unique_ptr<GList, Freer<g_list_free>> items(gtk_container_get_children(GTK_CONTAINER(list)));
    // What goes before the next item: a space at the start and after a separator, a comma
    // otherwise. Cut, Paste, separator, Undo thus read " Cut, Paste | Undo".
    const char* gap = " ";
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            out += " |";
            gap = " ";
            continue;
        }
        out += gap;
        gap = ", ";
        if (GTK_IS_CHECK_MENU_ITEM(item))
            out += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ";
        out += plain(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        if (const std::string keys = accelerator_text(item); !keys.empty()) out += " " + keys;
        if (!gtk_widget_get_sensitive(item)) out += " (off)";
    }
    return out;
}

// A key pressed and let go on the window, as GDK hands key presses to GTK.
bool press(GtkWidget* window, guint keyval, GdkModifierType mods = GdkModifierType(0)) {
    GdkWindow* w = gtk_widget_get_window(window);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // There is nothing to send to before the window is realized, and no key code to send when the
    // keyboard layout lacks the key.
    if (!w || !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) || n == 0)
        return false;
    const guint16 code = guint16(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        // gdk_event_free() drops a reference to the window, so the event must be given one of its
        // own.
        e->key.window = GDK_WINDOW(g_object_ref(w));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = keyval;
        e->key.state = mods;
        e->key.hardware_keycode = code;
        // GTK expects an input device on key events, and a hand-made event has none.
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        // Handled before the call returns, unlike an event put in the queue. What the page does
        // with the key may still come later, so callers wait for the effect.
        gtk_main_do_event(e);
        gdk_event_free(e);
    }
    return true;
}

// Compares titles without their mnemonic marks, so "_Edit" is found as "Edit"; null when there is
// no such menu.
GtkWidget* menu_titled(GtkWidget* bar, const std::string& title) {
    const std::unique_ptr<GList, Freer<g_list_free>> titles(gtk_container_get_children(GTK_CONTAINER(bar)));
    for (GList* l = titles.get(); l; l = l->next)
        if (plain(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) == title) return GTK_WIDGET(l->data);
    return nullptr;
}

// Must be owned by a shared_ptr: the steps capture shared_from_this(), which keeps the run alive
// until its last callback has gone.
struct Run : std::enable_shared_from_this<Run> {
    MenuSelfTest t;
    bool passed = true;

    // `passed` only ever goes from true to false, so a later success cannot hide an earlier
    // failure.
    void check(bool ok, const std::string& what) {
        if (!ok) {
            passed = false;
            say("FAIL: " + what);
        }
    }
    void ask(const std::string& script, std::function<void(std::string)> then) {
        ask_page(t.view, std::string(kPost) + script, std::move(then));
    }
    void finish() {
        say(passed ? "PASS" : "FAIL");
        t.done(passed);
    }

    void library() {
        // Taken before the reload, so that a bar built earlier cannot pass for the new one.
        const int before = t.menu->builds();
        // Waits up to 300 times 100 ms, 30 s, for the first photo to be counted. The reload is put
        // off with setTimeout so the script can return its answer before its page goes away.
        ask("const folder = " + json_string(t.folder) + R"js(;
await call('scan_folders', { paths: [folder] });
for (let i = 0; i < 300 && (await call('count_photos', {})) === 0; ++i) await sleep(100);
setTimeout(() => location.reload(), 0);
return 'reloading';
)js",
            [self = shared_from_this(), before](std::string answer) {
                self->check(answer == "reloading", "the library: " + answer);
                // The page of a library with a folder builds a bar whose commands are on.
                poll(
                    [self, before] {
                        // Looked up anew at each try, because a build may replace the bar and its
                        // widgets.
                        GtkWidget* hidden = self->t.menu->item("view.showHidden");
                        return self->t.menu->builds() > before && hidden && gtk_widget_get_sensitive(hidden);
                    },
                    [self](bool ready) {
                        self->check(ready, "the menu bar of the library's window");
                        // check_item() uses this item without testing for null, so the chain must
                        // not go on without it.
                        if (!ready) return self->finish();
                        self->read();
                    });
            });
    }

    void read() {
        const std::unique_ptr<GList, Freer<g_list_free>> titles(
            gtk_container_get_children(GTK_CONTAINER(t.menu->bar())));
        for (GList* l = titles.get(); l; l = l->next) say(describe(GTK_WIDGET(l->data)));
        GtkWidget* edit = menu_titled(t.menu->bar(), "Edit");
        check(edit != nullptr, "no Edit menu");
        // The hold is optional: with zero seconds the test moves straight on.
        if (!edit || t.hold_seconds <= 0) return check_item();
        // Open for a picture from outside.
        gtk_menu_shell_select_item(GTK_MENU_SHELL(t.menu->bar()), edit);
        say("Edit open");
        // A timer and not a sleep, so the open menu keeps being drawn; 3 seconds become 3000 ms.
        after(t.hold_seconds * 1000, [self = shared_from_this()] {
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(self->t.menu->bar()));
            self->check_item();
        });
    }

    void check_item() {
        GtkWidget* hidden = t.menu->item("view.showHidden");
        // A rebuild would raise this count or bring a new widget. Both staying the same shows that
        // the check mark changed in place.
        const int builds = t.menu->builds();
        check(!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(hidden)), "hidden photos shown before");
        gtk_menu_item_activate(GTK_MENU_ITEM(hidden));
        poll([hidden] { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(hidden)) != FALSE; },
             [self = shared_from_this(), hidden, builds](bool checked) {
                 const bool in_place =
                     self->t.menu->item("view.showHidden") == hidden && self->t.menu->builds() == builds;
                 say(std::string("Show hidden photos checked=") + (checked ? "yes" : "no") +
                     " in place=" + (in_place ? "yes" : "no"));
                 self->check(checked && in_place, "the check item");
                 self->key_and_item();
             });
    }

    // F1 as a key press, then "Ask Vexlo" from the menu at once: one run. The
    // same item picked later closes the card again.
    void key_and_item() {
        // The card must start closed, or finding it open later would prove nothing about F1. The
        // blur takes the focus off whatever element of the page had it.
        ask("document.activeElement?.blur?.(); return askOpen() ? 'open' : 'closed';", [self = shared_from_this()](
                                                                                           std::string before) {
            self->check(before == "closed", "Ask Vexlo open before F1");
            gtk_window_present(self->t.window);
            gtk_widget_grab_focus(GTK_WIDGET(self->t.view));
            self->check(press(GTK_WIDGET(self->t.window), GDK_KEY_F1), "F1 could not be pressed");
            // Up to 500 looks 20 ms apart, 10 s, and the answer is the state at the end either
            // way.
            self->ask(
                "for (let i = 0; i < 500 && !askOpen(); ++i) await sleep(20); return askOpen() ? 'open' : 'closed';",
                [self](std::string by_key) {
                    GtkWidget* ask_item = self->t.menu->item("help.ask");
                    if (ask_item) gtk_menu_item_activate(GTK_MENU_ITEM(ask_item));
                    // The 700 ms give a second run time to show: it would have closed the card, so
                    // "open" means that the key and the pick counted once.
                    self->ask("await sleep(700); return askOpen() ? 'open' : 'closed';", [self, by_key, ask_item](
                                                                                             std::string at_once) {
                        // The same pick after the wait has to count as a new run and close the
                        // card.
                        if (ask_item) gtk_menu_item_activate(GTK_MENU_ITEM(ask_item));
                        self->ask(
                            "for (let i = 0; i < 500 && askOpen(); ++i) await sleep(20); return askOpen() ? 'open' : "
                            "'closed';",
                            [self, by_key, at_once](std::string later) {
                                say("F1 " + by_key + ", Ask Vexlo at once " + at_once + ", Ask Vexlo later " + later);
                                self->check(by_key == "open" && at_once == "open" && later == "closed",
                                            "F1 and Ask Vexlo");
                                self->letter();
                            });
                    });
                });
        });
    }

    // Alt+V, which the page leaves alone, comes back to the window and opens View.
    void letter() {
        GtkWidget* view = menu_titled(t.menu->bar(), "View");
        check(press(GTK_WIDGET(t.window), GDK_KEY_v, GDK_MOD1_MASK), "Alt+V could not be pressed");
        // The key passes through the page first, so the menu opens some time after press()
        // returns. 50 tries make this wait 5 s, not 20.
        poll([view] { return view && gtk_widget_get_mapped(gtk_menu_item_get_submenu(GTK_MENU_ITEM(view))); },
             [self = shared_from_this()](bool opened) {
                 say(std::string("Alt+V opens View: ") + (opened ? "yes" : "no"));
                 self->check(opened, "Alt+V");
                 // Closed again whether or not it opened, so that no open menu holds the input
                 // during the next step.
                 gtk_menu_shell_deactivate(GTK_MENU_SHELL(self->t.menu->bar()));
                 self->full_screen();
             },
             50);
    }

    // Picked from the menu, "Full screen" puts the page in full screen; again, out of it.
    void full_screen() {
        // A missing item is not a crash here: nothing gets activated, the page still says "off"
        // after 10 s, and the check fails.
        GtkWidget* item = t.menu->item("view.fullScreen");
        if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
        ask("for (let i = 0; i < 500 && !document.fullscreenElement; ++i) await sleep(20); return "
            "document.fullscreenElement ? 'on' : 'off';",
            [self = shared_from_this(), item](std::string on) {
                if (item) gtk_menu_item_activate(GTK_MENU_ITEM(item));
                self->ask(
                    "for (let i = 0; i < 500 && document.fullscreenElement; ++i) await sleep(20); return "
                    "document.fullscreenElement ? 'on' : 'off';",
                    [self, on](std::string off) {
                        say("Full screen " + on + ", again " + off);
                        self->check(on == "on" && off == "off", "Full screen");
                        self->cut_and_paste();
                    });
            });
    }

    void cut_and_paste() {
        ask(R"js(
const field = document.createElement('input');
field.id = 'menu-self-test';
field.value = 'menu words';
document.body.appendChild(field);
field.focus();
field.select();
return document.activeElement === field ? 'ready' : 'no focus';
)js",
            [self = shared_from_this()](std::string ready) {
                self->check(ready == "ready", "the text field: " + ready);
                // Focusing the field inside the page is not enough; the web view itself needs
                // GTK's focus too.
                gtk_widget_grab_focus(GTK_WIDGET(self->t.view));
                // Cut should leave the selected "menu words" field empty, and Paste should bring
                // the words back from the clipboard. Paste starts only once Cut has been read,
                // since both change the same field.
                self->run_edit("Cut", "", [self](std::string cut) {
                    self->run_edit("Paste", "menu words", [self, cut](std::string pasted) {
                        say("Cut " + cut + ", Paste " + pasted);
                        self->check(cut == "''" && pasted == "'menu words'", "Cut and Paste");
                        self->broken_bar();
                    });
                });
            });
    }

    // Picks Edit's item and reads the field once it holds `want`, 10 s at most.
    void run_edit(const std::string& label, const std::string& want, std::function<void(std::string)> then) {
        GtkWidget* edit = menu_titled(t.menu->bar(), "Edit");
        GtkWidget* item = nullptr;
        if (edit) {
            const std::unique_ptr<GList, Freer<g_list_free>> items(
                gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit)))));
            for (GList* l = items.get(); l && !item; l = l->next)
                if (!GTK_IS_SEPARATOR_MENU_ITEM(l->data) &&
                    plain(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data))) == label)
                    item = GTK_WIDGET(l->data);
        }
        // Answered at once under a word that no field value can equal, as those come back in
        // quotes.
        if (!item) return then("missing");
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        // Waits for the wanted value but reports whatever the field holds in the end, in single
        // quotes, so that an empty field reads '' in the log.
        ask("const f = document.getElementById('menu-self-test'), want = " + json_string(want) +
                "; for (let i = 0; i < 500 && f.value !== want; ++i) await sleep(20); return `'${f.value}'`;",
            std::move(then));
    }

    void broken_bar() {
        GtkWidget* bar = t.menu->bar();
        // The menus are a plain word where a list is due. The catch turns the page's rejected
        // promise into an ordinary answer.
        ask("try { await post({ kind: 'shell', op: 'menu_build', menus: 'nonsense' }); return 'built'; } catch (e) { "
            "return 'refused'; }",
            [self = shared_from_this(), bar](std::string answer) {
                // The same bar pointer and an item that can still be found show that neither the
                // widget nor the record of items was lost.
                const bool kept = self->t.menu->bar() == bar && self->t.menu->item("view.showHidden") != nullptr;
                say("a broken bar " + answer + ", the bar before kept=" + (kept ? "yes" : "no"));
                self->check(answer == "refused" && kept, "the broken bar");
                self->finish();
            });
    }
};

}  // namespace

// Returns while the test is still going; the verdict comes later through `done`. Only without a
// menu bar is `done` called before the return, since the steps use the menu untested.
void run_menu_self_test(MenuSelfTest test) {
    auto run = std::make_shared<Run>();
    run->t = std::move(test);
    if (!run->t.menu) {
        run->check(false, "the window has no menu bar");
        return run->finish();
    }
    run->library();
}

}  // namespace vexlo::app::host
