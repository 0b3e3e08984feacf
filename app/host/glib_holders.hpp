// Owners of the GLib, GTK and WebKit references and of the callback data at
// the edge of the desktop host. Each lets go of what it holds exactly once, on
// every path; nothing here is shared between threads except MainLoopRef,
// whose reference is used and let go on the main loop only.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vexlo::app::host {

// Calls the GLib function that lets go of a reference or a block.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, Freer<g_object_unref>>;
template <class T>
using GFreePtr = std::unique_ptr<T, Freer<g_free>>;
using GErrorPtr = std::unique_ptr<GError, Freer<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Freer<g_bytes_unref>>;

// Callback data handed to a C callback: given as a plain pointer, taken back
// (and so freed) by the callback or by the destroy notification.
template <class T>
gpointer give(std::unique_ptr<T> data) {
    return data.release();
}
template <class T>
std::unique_ptr<T> take(gpointer data) {
    return std::unique_ptr<T>(static_cast<T*>(data));
}
template <class T>
void drop(gpointer data) {
    take<T>(data);
}
template <class T>
void drop_closure(gpointer data, GClosure*) {
    take<T>(data);
}

// Connects a signal whose callback receives its own copy of `data`, freed
// with the connection.
template <class T>
gulong connect_with(gpointer instance, const char* signal, GCallback callback, T data) {
    return g_signal_connect_data(instance, signal, callback, give(std::make_unique<T>(std::move(data))),
                                 &drop_closure<T>, GConnectFlags(0));
}

// Runs the task on the main loop; the loop owns it until it has run or is dropped.
void invoke_on_main(std::function<void()> task);

// A reference that may travel through other threads in copyable callbacks
// but is used and let go on the main loop only: take() there hands it out
// once; one never taken is let go on the main loop.
template <class T, auto Unref>
class MainLoopRef {
public:
    using Owned = std::unique_ptr<T, Freer<Unref>>;

    explicit MainLoopRef(Owned ref) : slot_(std::make_shared<Slot>(std::move(ref))) {}

    // Main thread only; empty after the first call.
    Owned take() const {
        std::lock_guard lock(slot_->mu);
        return std::move(slot_->ref);
    }

private:
    struct Slot {
        explicit Slot(Owned r) : ref(std::move(r)) {}
        ~Slot() {
            if (ref) invoke_on_main([p = ref.release()] { Owned gone(p); });
        }
        std::mutex mu;
        Owned ref;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace vexlo::app::host
