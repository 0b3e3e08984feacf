/*
 * Fetches a URL as bytes, with the same body limit, user agent and redirect rule for quick and
 * slow requests. The two kinds differ in their agent and total time limit, 5 or 30 seconds, and
 * read turns any failure in the response into a network error.
 */
#include "vexlo/geo/fetch.hpp"

namespace vexlo::geo {

HttpFetcher::HttpFetcher(std::string contact) : user_agent_(std::string(kProduct) + " (" + contact + ")") {}

GeoResult<Bytes> HttpFetcher::get(const std::string& url) { return read(fast_, std::chrono::seconds(5), url); }

GeoResult<Bytes> HttpFetcher::get_slow(const std::string& url) { return read(slow_, std::chrono::seconds(30), url); }

GeoResult<Bytes> HttpFetcher::read(http::Agent& agent, std::chrono::milliseconds limit, const std::string& url) {
    http::Request request;
    request.url = url;
    request.total_limit = limit;
    request.max_body = kMaxBodyBytes;
    request.user_agent = user_agent_;
    request.follow_redirects = true;
    request.fail_on_error_status = true;
    auto response = agent.perform(request);
    if (response.failure) return geo_fail(GeoError::network(std::move(*response.failure)));
    return std::move(response.body);
}

}  // namespace vexlo::geo
