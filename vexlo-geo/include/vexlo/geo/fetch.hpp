// Fetcher: the one road of the place library to the outside services. Every
// request is a plain GET of a full URL that answers the body bytes (at most
// 8 MiB; a longer body is cut, not refused) or GeoError::Network; nothing is
// retried. HttpFetcher is the real one; tests stand a fake in its place.
//
// Thread-safety: a Fetcher is shared by many threads (the place service and
// the tile workers); every operation may run concurrently with any other.
#pragma once

#include <cstddef>
#include <string>

#include "vexlo/geo/geo_error.hpp"
#include "vexlo/geo/http.hpp"

namespace vexlo::geo {

// Response bodies travel as byte strings.
using Bytes = std::string;

inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;
inline constexpr const char* kProduct = "Vexlo/0.3.1";
inline constexpr const char* kDefaultContact = "https://vexlo.app/contact";

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The whole request within 5 seconds (lookups, landmarks, tiles).
    virtual GeoResult<Bytes> get(const std::string& url) = 0;
    // The whole request within 30 seconds (place search, whose outlines make long answers).
    virtual GeoResult<Bytes> get_slow(const std::string& url) = 0;
};

class HttpFetcher final : public Fetcher {
public:
    // contact: where the services' operators can reach us; it goes into the
    // user agent "Vexlo/0.3.1 (contact)".
    explicit HttpFetcher(std::string contact = kDefaultContact);

    GeoResult<Bytes> get(const std::string& url) override;
    GeoResult<Bytes> get_slow(const std::string& url) override;

    const std::string& user_agent() const { return user_agent_; }

private:
    GeoResult<Bytes> read(http::Agent& agent, std::chrono::milliseconds limit, const std::string& url);

    std::string user_agent_;
    http::Agent fast_;
    http::Agent slow_;
};

}  // namespace vexlo::geo
