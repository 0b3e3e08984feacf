// SchemeRouter: answers requests of the `vexlo` URI scheme (thumbnails,
// videos, faces, posters, tiles, mosaic tiles, edit previews). The route is
// chosen by the first path segment; a segment without a route of its own goes
// to the fallback route (the thumbnails), and without one to 404.
//
// handle() is called on the main thread and returns as soon as the route has
// answered or handed the responder on. The responder is one-shot and may be
// called from any thread. Routes are added during set-up, before the first
// request; afterwards the router is only read.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::app {

struct AppState;
class ManagedState;

struct SchemeRequest {
    std::string path = "/";            // the URI path, not percent-decoded
    std::optional<std::string> query;  // after "?", not decoded; none without "?"
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
};

using Responder = std::function<void(SchemeResponse)>;

// A bare status: no headers, empty body.
SchemeResponse status_response(int code);

class SchemeRouter {
public:
    using Route = std::function<void(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond)>;

    explicit SchemeRouter(const ManagedState& managed);

    void route(std::string first_segment, Route route);
    void fallback(Route route);

    // A request that arrives before the application state exists answers 503.
    void handle(const SchemeRequest& request, Responder respond) const;

    // Slashes trimmed from both ends, then the text before the first slash.
    static std::string_view first_segment(std::string_view path);

private:
    const ManagedState& managed_;
    std::map<std::string, Route, std::less<>> routes_;
    Route fallback_;
};

}  // namespace vexlo::app
