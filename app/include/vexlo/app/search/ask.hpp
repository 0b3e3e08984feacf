// The question relay of the assistant: it picks the question service's
// address, refuses malformed or oversized requests, posts the page's body as
// it is and hands back the service's status and answer text unchanged. It
// reads neither body, keeps nothing and never retries; every outcome is an
// Answer (status -1: no usable address; 0: the service could not be reached;
// 400: refused before sending).
//
// Thread-safety: pure functions and independent requests; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {
class CommandTable;
}

namespace vexlo::app::ask {

struct Answer {
    std::int32_t status = 0;
    std::string body;  // at most 65,536 bytes of valid UTF-8, or empty
    bool operator==(const Answer&) const = default;
};
VEXLO_RECORD(Answer, "Answer", status, body)

inline constexpr const char* kBuiltInEndpoint = "https://ask.vexlo.app/v1/ask";
inline constexpr std::size_t kMaxBodyBytes = 65536;

// The text trimmed, when it is an https address, or a plain http address of
// this machine: the host exactly "localhost", "127.0.0.1" or "[::1]", an
// optional port, no user name. Anything else gives none.
std::optional<std::string> endpoint(std::optional<std::string_view> text);

// Where questions go: the override (the test host's relay base, with
// "/v1/ask" added) or else VEXLO_ASK_URL as it is now, when acceptable;
// otherwise the built-in address.
std::optional<std::string> configured_endpoint(std::optional<std::string_view> override_base);

// Where feedback goes: the question address with its final "/v1/ask" made
// "/v1/feedback"; none for any other path.
std::optional<std::string> feedback_endpoint(std::optional<std::string_view> ask_url);

// One POST of the body with "Content-Type: application/json" and the
// "X-Install-Id" header, within 60 seconds, without following redirects.
Answer post(const std::string& url, std::string_view install_id, std::string_view body);

// ask_vexlo and ask_feedback.
Answer ask(std::optional<std::string_view> override_base, std::string_view install_id, std::string_view body);
Answer feedback(std::optional<std::string_view> override_base, std::string_view install_id, std::string_view body);

// ask_vexlo and ask_feedback; the test host's endpoint "ask" is the override.
void register_ask_commands(CommandTable& table);

}  // namespace vexlo::app::ask
