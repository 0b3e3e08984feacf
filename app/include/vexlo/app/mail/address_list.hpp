// The one check of a typed list of e-mail addresses, shared by the mail
// drafts and the cloud-link e-mail. Pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app::address_list {

// Pieces split at ",", ";" and white space; the first that is no address
// fails with "“{}” is not an email address."; later equal ones (ASCII case
// aside) are dropped.
core::Result<std::vector<std::string>> clean_to(std::string_view text);

}  // namespace vexlo::app::address_list
