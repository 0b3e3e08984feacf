/*
 * Starts a script call in a web view and turns what comes back, a value or a GError, into one
 * string. ask_page boxes the callback for the C interface, and the completion handler takes it
 * back, reads the result through script_answer and calls it.
 */
#include "page_script.hpp"

#include <memory>

#include "glib_holders.hpp"

namespace vexlo::app::host {

std::string to_text(JSCValue* v) {
    GFreePtr<char> text(jsc_value_to_string(v));
    // A null conversion becomes an empty text, since a std::string must not be built from null.
    return text ? text.get() : "";
}

std::string to_json_text(JSCValue* v) {
    GFreePtr<char> text(jsc_value_to_json(v, 0));
    return text ? text.get() : "";
}

core::Result<std::string> script_answer(GObject* view, GAsyncResult* result) {
    GError* raw = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
    GErrorPtr error(raw);
    if (!value) return core::fail(core::VexloError::invalid(error ? error->message : "no answer"));
    // A script that returns nothing still succeeds, with the text "undefined".
    return to_text(value.get());
}

void ask_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
    using Then = std::function<void(std::string)>;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
            const auto then = take<Then>(user);
            const auto answered = script_answer(source, result);
            (*then)(answered ? *answered : "error: " + answered.error().text());
        },
        give(std::make_unique<Then>(std::move(done))));
}

}  // namespace vexlo::app::host
