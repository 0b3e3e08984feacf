/*
 * Runs HTTP requests on libcurl and returns status, body and failure text in one Response.
 * Agent::perform takes an idle handle or makes one, has run set it up and do the transfer, then
 * resets it and puts it back; perform_once uses a handle of its own and closes it. The pool's lock
 * is held only while a handle is taken or returned, so requests on one Agent can run side by side.
 */
#include "vexlo/geo/http.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace vexlo::geo::http {
namespace {

// curl_easy_init would otherwise do the global set-up itself, which older libcurl versions do not
// allow from several threads at once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    std::size_t max;
    bool cut = false;
};

// Returning less than was offered makes libcurl stop with CURLE_WRITE_ERROR. With max 10, 8 bytes
// held and 5 offered, room is 2, so two are kept and 2 is returned. The body never grows past max,
// so the subtraction cannot wrap.
std::size_t take(char* data, std::size_t size, std::size_t count, void* out) {
    auto& sink = *static_cast<Sink*>(out);
    const std::size_t n = size * count;
    const std::size_t room = sink.max - sink.body->size();
    if (n <= room) {
        sink.body->append(data, n);
        return n;
    }
    // Keep what fits and stop the transfer: the rest stays unread.
    sink.body->append(data, room);
    sink.cut = true;
    return room;
}

// libcurl does not copy the list, so it must live until the transfer is over; the destructor also
// accepts an empty list.
struct Headers {
    curl_slist* list = nullptr;
    ~Headers() { curl_slist_free_all(list); }
};

Response run(CURL* curl, const Request& request) {
    Response response;
    char error[CURL_ERROR_SIZE] = {0};
    Sink sink{&response.body, request.max_body};
    Headers headers;
    for (const auto& h : request.headers) headers.list = curl_slist_append(headers.list, h.c_str());
    // A POST body over 1 KiB would otherwise add "Expect: 100-continue".
    if (request.post_body) headers.list = curl_slist_append(headers.list, "Expect:");

    const bool https = std::string_view(request.url).starts_with("https://");
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Without this, libcurl would accept any scheme it was built with, such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time limits, which does not go well with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers.list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    if (request.follow_redirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    }
    if (request.fail_on_error_status) curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (request.post_body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Only the pointer is kept, so the request must outlive the transfer. The separate size
        // lets the body hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    }
    // The body, if any, goes as for a POST; only the request line's method changes.
    if (!request.method.empty()) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // A write error caused by take reaching max_body is no failure: the response then holds the
    // first max_body bytes. libcurl's detailed text is preferred to the general one for the code.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut))
        response.failure = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    // Line breaks of the client's text would split a log line.
    if (response.failure)
        while (!response.failure->empty() && (response.failure->back() == '\n' || response.failure->back() == '\r'))
            response.failure->pop_back();
    // The buffer is on this function's stack, while the handle lives on.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return response;
}

Response no_client() {
    Response r;
    r.failure = "the HTTP client could not be made";
    return r;
}

}  // namespace

// Holds only handles that are not in use; a running perform owns its handle alone. Beyond kMaxIdle
// a returned handle is closed, and its connections with it.
struct Agent::Pool {
    static constexpr std::size_t kMaxIdle = 8;
    std::mutex mu;
    std::vector<CURL*> idle;
};

Agent::Agent() : pool_(std::make_unique<Pool>()) { global_init(); }

Agent::~Agent() {
    for (CURL* c : pool_->idle) curl_easy_cleanup(c);
}

Response Agent::perform(const Request& request) {
    CURL* curl = nullptr;
    {
        std::lock_guard lock(pool_->mu);
        if (!pool_->idle.empty()) {
            // The handle returned last is the likeliest to have a connection still open.
            curl = pool_->idle.back();
            pool_->idle.pop_back();
        }
    }
    if (!curl) curl = curl_easy_init();
    if (!curl) return no_client();
    Response response = run(curl, request);
    // A reset handle keeps its live connections for the next request.
    curl_easy_reset(curl);
    {
        std::lock_guard lock(pool_->mu);
        if (pool_->idle.size() < Pool::kMaxIdle) {
            pool_->idle.push_back(curl);
            curl = nullptr;
        }
    }
    // Still set only when the pool was full; closing it outside the lock does not hold up other
    // requests.
    if (curl) curl_easy_cleanup(curl);
    return response;
}

Response perform_once(const Request& request) {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return no_client();
    Response response = run(curl, request);
    curl_easy_cleanup(curl);
    return response;
}

}  // namespace vexlo::geo::http
