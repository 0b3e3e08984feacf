// Pieces shared by the loopback doors (the desktop host's media server and
// the test host): the per-run secret, its comparison, and how a served page
// learns a value meant for it alone.
#pragma once

#include <string>
#include <string_view>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

// 32 hex digits from the system's random source.
core::Result<std::string> random_token();

// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// The page with <meta name="NAME" content="CONTENT"> first in its head. The
// content must need no escaping (a token, an address of our own).
std::string with_head_meta(std::string html, std::string_view name, std::string_view content);

}  // namespace vexlo::app
