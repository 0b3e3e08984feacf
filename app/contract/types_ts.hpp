// The page's record types (ui/src/lib/api/types.ts), written from the record
// declarations (describe.hpp) that the command rows and events reach.
#pragma once

#include <string>

namespace vexlo::contract {

// The enums of the contract, then the interface of every declared record
// that a reply, an argument or an event carries (and the records inside
// them). The records still written by hand come from records-by-hand.ts.
std::string types_ts();

}  // namespace vexlo::contract
