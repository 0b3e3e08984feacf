// The HTTP client of the outside services: one request with a time limit on
// the whole request, a cap on the body read, and TLS always verified. Only
// http and https are spoken, also after a redirect.
//
// Thread-safety: an Agent may be used by any number of threads at once; each
// request takes an idle connection handle of its own (or makes one) and gives
// it back, so connections to one host are reused.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::geo::http {

struct Request {
    std::string url;
    std::optional<std::string> post_body;         // a POST with this body when set, else a GET
    std::string method;                           // another method in place of GET or POST ("PUT", "DELETE")
    std::vector<std::string> headers;             // "Name: value"
    std::chrono::milliseconds total_limit{5000};  // from name resolution to the body's last byte
    std::size_t max_body = std::size_t{8} << 20;  // the rest of a longer body is left unread
    std::string user_agent;                       // no User-Agent header when empty
    bool follow_redirects = false;                // at most 5, never from https to http
    bool fail_on_error_status = false;            // an answer of 400 or above is a failure
};

struct Response {
    long status = 0;   // 0 when no HTTP answer arrived
    std::string body;  // at most max_body bytes
    // The client's description of a failure: no answer, an error status (with
    // fail_on_error_status), or a body that could not be read whole.
    std::optional<std::string> failure;
};

class Agent {
public:
    Agent();
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    Response perform(const Request& request);

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

// One request on a connection of its own.
Response perform_once(const Request& request);

}  // namespace vexlo::geo::http
