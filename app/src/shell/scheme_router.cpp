/*
 * Sends each scheme request to the route registered for the first segment of its path, or to the
 * fallback. Until the AppState is registered the answer is 503, and with no route to take it, 404.
 * The route table has no lock, so routes must be registered before requests can reach it.
 */
#include "vexlo/app/shell/scheme_router.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/managed_state.hpp"

namespace vexlo::app {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, by adding 32: 'A' (65) becomes 'a' (97). Other bytes must
        // match exactly.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> SchemeRequest::header(std::string_view name) const {
    // With a repeated header the first one wins.
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

SchemeResponse status_response(int code) { return SchemeResponse{code, {}, {}}; }

SchemeRouter::SchemeRouter(const ManagedState& managed) : managed_(managed) {}

void SchemeRouter::route(std::string first_segment, Route route) {
    routes_[std::move(first_segment)] = std::move(route);
}

void SchemeRouter::fallback(Route route) { fallback_ = std::move(route); }

std::string_view SchemeRouter::first_segment(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The path "/media/12/" has been trimmed to "media/12" and gives "media"; with no slash left
    // the whole rest is the segment.
    return path.substr(0, path.find('/'));
}

void SchemeRouter::handle(const SchemeRequest& request, Responder respond) const {
    auto state = managed_.get<AppState>();
    if (!state) {
        respond(status_response(503));
        return;
    }
    auto it = routes_.find(first_segment(request.path));
    const Route* route = it != routes_.end() ? &it->second : (fallback_ ? &fallback_ : nullptr);
    if (!route) {
        respond(status_response(404));
        return;
    }
    // A route that throws before answering still answers once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Copies of this responder share one flag, so a route may keep one and answer later. The first
    // answer wins: if a route answers and then throws, the 500 below is dropped.
    Responder once = [respond, answered](SchemeResponse r) {
        if (answered->exchange(true)) return;
        respond(std::move(r));
    };
    try {
        (*route)(std::move(state), request, once);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] scheme route failed: %s\n", e.what());
        once(status_response(500));
    } catch (...) {
        once(status_response(500));
    }
}

}  // namespace vexlo::app
