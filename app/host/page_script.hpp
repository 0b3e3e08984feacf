// Talking to a page's scripts from the host: a script value as text, and an
// asynchronous function run in the page whose answer comes back as text.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::app::host {

std::string to_text(JSCValue* v);
// The value as JSON text; empty when it has no JSON form.
std::string to_json_text(JSCValue* v);
// What an asynchronous script call of a view answered, as text; the script's
// error when it failed.
core::Result<std::string> script_answer(GObject* view, GAsyncResult* result);
// Runs an async function body in the page and hands its answer as text
// ("error: ..." when it failed) to `done`, on the main thread.
void ask_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done);

}  // namespace vexlo::app::host
