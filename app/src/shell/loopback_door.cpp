/*
 * Helpers for a local HTTP door. They make a 32-digit hex token, compare secrets, and put a meta
 * tag into a page.
 */
#include "vexlo/app/shell/loopback_door.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vexlo::app {

core::Result<std::string> random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may return fewer bytes than asked, or be interrupted by a signal, so the loop
        // continues until all 16 are filled.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return core::fail(core::VexloError::io("no random bytes for the token"));
        got += std::size_t(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length, so the time taken does not tell where the
    // first mismatch is.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string with_head_meta(std::string html, std::string_view name, std::string_view content) {
    std::string meta = "<meta name=\"";
    meta += name;
    meta += "\" content=\"";
    meta += content;
    meta += "\">";
    const auto head = html.find("<head>");
    if (head == std::string::npos) return meta + html;
    return html.insert(head + 6, meta);
}

}  // namespace vexlo::app
