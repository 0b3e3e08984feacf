/*
 * Puts "struct " before a C++ type name.
 */
#include "vexlo/core/describe.hpp"

#include <string>

namespace vexlo::core::record::detail {

std::string expecting(std::string_view cpp_name) { return "struct " + std::string(cpp_name); }

}  // namespace vexlo::core::record::detail
